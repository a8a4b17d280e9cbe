#pragma once

#include <QMetaType>
#include <QQueue>
#include <QString>

namespace Orvane {

// One package file to fetch, as the game installer describes it. `fileSize`
// only feeds the overall progress; the length that is written comes from the
// server. `unpackType` travels along for the installer and is never read here.
struct DownloadTask
{
    QString url;
    QString md5;
    QString filePath;
    qint64 fileSize = 0;
    QString unpackType;
};

} // namespace Orvane

Q_DECLARE_METATYPE(Orvane::DownloadTask)
