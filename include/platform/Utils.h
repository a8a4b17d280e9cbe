#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace Orvane {

// Stateless helpers shared by the configuration, the installer and the UI.
// None of them shows a dialog: callers decide what the user sees.
class Utils
{
public:
    static QString GetDirPath(const QString &filePath);
    static bool IsDiskSpaceEnough(qint64 needSize, const QString &path);
    // What a folder holds, hidden and system entries included. Links (and
    // junctions) are listed, never followed.
    struct DirectoryScan
    {
        qint64 bytes = 0; // sum of the regular files' sizes
        qint64 footprint = 0; // what they and the folders take in blocks of `blockSize`
        int files = 0;
        int folders = 0; // the folder itself included
        QStringList links; // relative paths
        QStringList others; // neither file, folder nor link (pipes, sockets, devices)
    };
    static DirectoryScan ScanDirectory(const QString &path, qint64 blockSize = 4096);
    // A link or a Windows junction: something a walk must never pass through.
    static bool IsLink(const QString &path);

    // The size of every file below `path`, hidden ones included; links are
    // not followed. A missing directory gives 0.
    static qint64 GetDirectorySize(const QString &path);
    static QString FormatSize(qint64 bytes, int precision);
    // Moves the tree `srcPath` to `destPath`, which must not exist yet (its
    // parents are made). A rename where both share a file system; otherwise a
    // copy under a hidden name beside `destPath`, renamed into place, and
    // only then the source removed. Either the whole tree is at `destPath`
    // or nothing changed: on failure the copies made are removed and the
    // source stays whole. A source holding links or special files is only
    // renamed, never copied: a copy would follow or lose them.
    static bool MoveDirectory(const QString &srcPath, const QString &destPath, QString *error = nullptr);
    // Copies the tree `srcPath` to `destPath` (which must not exist): folders
    // and regular files only, every write checked and flushed to the disk,
    // permissions kept. Refused before anything is made when the tree holds a
    // link or a special file. On failure everything it made is removed.
    // `copied` receives the bytes copied so far, after every file and every
    // few MiB.
    static bool CopyDirectory(const QString &srcPath, const QString &destPath,
                              const std::function<void(qint64 copied)> &copied, QString *error);
    // Removes `path` and everything below it without passing through links
    // (a link is removed, never what it points to).
    static bool RemoveDirectory(const QString &path);
    // A free name beside `path` for a hidden working copy of it, e.g.
    // "/d/.Tessel.moving-1700000000000".
    static QString HiddenSibling(const QString &path, const QString &purpose);
    static void SetAutoStart(const QString &appPath, bool enable);
};

} // namespace Orvane
