#pragma once

#include "downloader/DownloadTask.h"
#include "installer/GamePackage.h"

#include <QByteArray>
#include <QQueue>

#include <optional>

class QJsonValue;

namespace Orvane {

// Reading the game's manifest "Package.json". Pure functions: no network, no
// configuration, so every rule is testable on a few bytes of JSON.
class PackageManifest
{
public:
    // The largest size a document may name, for one file, the unpacked game
    // or all package files of a version together: far above any real game,
    // far below what would overflow the sums or fool the disk-space check.
    static constexpr qint64 MaxSizeBytes = qint64(1) << 40;

    // Every entry of "full_package_list" with its "sub_package_list", in array
    // order; missing text members read as empty text, a missing version as 0,
    // a version is truncated toward zero. Nothing at all when the document
    // cannot be used: not a JSON object, no entries, or any entry that breaks
    // a rule a local file or the disk-space check depends on (a package file
    // whose local name fails SafeName, two files of one version with the same
    // local name, a size that is missing, not a whole number of bytes or
    // above MaxSizeBytes, an MD5 that is not 32 hexadecimal digits). `problem`
    // then says why, for the failure report.
    static QList<GamePackage> parsePackageList(const QByteArray &json, QString *problem = nullptr);

    // The package with the greatest version; among equal versions the first.
    static GamePackage selectNewestPackage(const QList<GamePackage> &packages);

    // One task per package file, in list order: the URL resolved against the
    // game CDN base (as given: no "/" is added), the file placed under its
    // local name inside packageDir.
    static QQueue<DownloadTask> createDownloadTasks(const GamePackage &package, const QString &gameCdnUrl,
                                                    const QString &packageDir);

    // The local name of a package file: its path after the last "/" (the
    // whole path when it has none). Only a name that passes SafeName is used.
    static QString localFileName(const QString &subPackagePath);

    // A size member: a JSON number that is a whole count of bytes from 0 to
    // MaxSizeBytes; nothing otherwise (missing, text, negative, fractional,
    // huge).
    static std::optional<qint64> sizeOf(const QJsonValue &value);

    // The package of exactly `version` (the first one listed), if the
    // manifest still lists it.
    static std::optional<GamePackage> packageOfVersion(const QList<GamePackage> &packages, qint64 version);

    // The archive handed to the archiver: the first task whose unpack type is
    // not exactly "None"; the others only have to be present.
    static std::optional<DownloadTask> archiveTask(const QQueue<DownloadTask> &tasks);

    static qint64 totalFileSize(const QQueue<DownloadTask> &tasks);
};

} // namespace Orvane
