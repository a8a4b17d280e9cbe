#pragma once

#include <QList>
#include <QString>

namespace Orvane {

// One file of a game version as the manifest "Package.json" lists it.
struct SubPackage
{
    // "None": only has to be present; anything else: the archive to unpack.
    QString unpackType;
    QString md5;
    qint64 fileSize = 0;
    // Relative to the game CDN folder (or an absolute URL); its last path
    // component is the local file name.
    QString subPackagePath;
};

// One game version of the manifest: its package files in download order.
struct GamePackage
{
    QString fileListPath;
    qint64 gameVersion = 0;
    qint64 unpackSize = 0;
    QString startupExeMd5;
    QList<SubPackage> subPackages;
};

} // namespace Orvane
