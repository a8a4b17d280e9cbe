#pragma once

#include <QList>
#include <QString>

#include <sys/types.h>

class PlayerWorld;

// A package file that was complete when the launcher died, as the file
// system knows it: replaced or rewritten, it gets a new inode or mtime.
struct KeptFile
{
    QString path;
    ino_t inode;
    qint64 mtimeNs;
};

bool statFile(const QString &path, ino_t *inode, qint64 *mtimeNs);

// The package files in "temp" that are complete (no resume record) and match
// the manifest published in `contentDir`: of `gameVersion`, or of any version
// when it is -1.
QList<KeptFile> completePackages(const PlayerWorld &world, const QString &contentDir, int gameVersion = -1);
