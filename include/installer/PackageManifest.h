#pragma once

#include "downloader/DownloadTask.h"
#include "installer/GamePackage.h"

#include <QByteArray>
#include <QQueue>

#include <optional>

namespace Orvane {

// Reading the game's manifest "Package.json". Pure functions: no network, no
// configuration, so every rule is testable on a few bytes of JSON.
class PackageManifest
{
public:
    // Every entry of "full_package_list" with its "sub_package_list", in array
    // order. Missing members read as empty text and 0, numbers are truncated
    // toward zero; bytes that are not a JSON object give an empty list.
    static QList<GamePackage> parsePackageList(const QByteArray &json);

    // The package with the greatest version; among equal versions the first.
    static GamePackage selectNewestPackage(const QList<GamePackage> &packages);

    // One task per package file, in list order: the URL resolved against the
    // game CDN base (as given: no "/" is added), the file placed under the
    // name after its last "/" inside packageDir.
    static QQueue<DownloadTask> createDownloadTasks(const GamePackage &package, const QString &gameCdnUrl,
                                                    const QString &packageDir);

    // The package of exactly `version` (the first one listed), if the
    // manifest still lists it.
    static std::optional<GamePackage> packageOfVersion(const QList<GamePackage> &packages, qint64 version);

    // The archive handed to the archiver: the first task whose unpack type is
    // not exactly "None"; the others only have to be present.
    static std::optional<DownloadTask> archiveTask(const QQueue<DownloadTask> &tasks);

    static qint64 totalFileSize(const QQueue<DownloadTask> &tasks);
};

} // namespace Orvane
