/*
 * Copies, moves, measures and removes folder trees without following links, and adds small helpers
 * for sizes and free space. MoveDirectory first tries a rename. If that fails, it copies into a
 * hidden staging sibling, renames the copy into place, and only then sets the source aside and
 * deletes it. CopyDirectory scans first and refuses links and special files before it creates
 * anything. Failures are logged and passed back through an optional error string.
 */
#include "platform/Utils.h"

#include "platform/Autostart.h"
#include "platform/Constants.h"
#include "platform/Md5Hash.h"
#include "platform/Platform.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStorageInfo>

namespace Orvane {

namespace {

const QDir::Filters kEverything = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
constexpr qint64 kCopyBlock = 1 << 20;
constexpr qint64 kReportEvery = 4 << 20;

// Always returns false, so callers can return its result directly.
bool failWith(QString *error, const QString &reason)
{
    qDebug() << "迁移目录失败" << reason;
    if (error)
        *error = reason;
    return false;
}

// Qt's isSymLink() also answers true for Windows shortcuts, which are plain
// files; a junction is a link Qt does not call one.
bool isLink(const QFileInfo &info)
{
    return info.isSymbolicLink() || info.isJunction();
}

// Also true for a link whose target is gone.
bool entryExists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || isLink(info);
}

// Rounds up to whole blocks: 5000 bytes with 4096-byte blocks gives 8192, and 0 stays 0.
qint64 roundedUp(qint64 bytes, qint64 blockSize)
{
    return (bytes + blockSize - 1) / blockSize * blockSize;
}

// Recurses into real folders only. Links and special entries are recorded by their path relative
// to the scanned root, and are not counted or followed. Each folder adds one block to the
// footprint.
void scanInto(const QDir &dir, const QString &prefix, qint64 blockSize, Utils::DirectoryScan &scan)
{
    const QFileInfoList entries = dir.entryInfoList(kEverything, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        const QString relative = prefix + entry.fileName();
        if (isLink(entry)) {
            scan.links << relative;
        } else if (entry.isDir()) {
            ++scan.folders;
            scan.footprint += blockSize;
            scanInto(QDir(entry.filePath()), relative + QLatin1Char('/'), blockSize, scan);
        } else if (entry.isFile()) {
            ++scan.files;
            scan.bytes += entry.size();
            scan.footprint += roundedUp(entry.size(), blockSize);
        } else {
            scan.others << relative;
        }
    }
}

// Tries a plain removal, then removal as a folder for links, then one more plain removal after
// making the entry writable.
bool removeEntry(const QFileInfo &entry)
{
    const QString path = entry.filePath();
    if (QFile::remove(path))
        return true;
    // A link to a folder is removed as a folder on Windows.
    if (isLink(entry) && QDir().rmdir(path))
        return true;
    // Read-only files cannot be deleted on Windows.
    QFile::setPermissions(path, entry.permissions() | QFileDevice::WriteOwner | QFileDevice::WriteUser);
    return QFile::remove(path);
}

// done accumulates over the whole tree, and copied receives it about every 4 MiB and after each
// file. On any failure, cancelWriting discards the partial copy, so nothing appears under the
// target name.
bool copyFile(const QString &from, const QString &to, const std::function<void(qint64)> &copied, qint64 &done,
              QString &reason)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly)) {
        reason = QStringLiteral("cannot read %1: %2").arg(from, in.errorString());
        return false;
    }
    // Unbuffered, so that a full disk shows at the write that hit it; the
    // commit flushes the file to the disk before it gets its name.
    QSaveFile out(to);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        reason = QStringLiteral("cannot create %1: %2").arg(to, out.errorString());
        return false;
    }
    QByteArray block(int(kCopyBlock), Qt::Uninitialized);
    qint64 sinceReport = 0;
    for (;;) {
        // A read of 0 bytes means end of file.
        const qint64 n = in.read(block.data(), block.size());
        if (n < 0) {
            reason = QStringLiteral("cannot read %1: %2").arg(from, in.errorString());
            out.cancelWriting();
            return false;
        }
        if (n == 0)
            break;
        // A disk that fills takes part of a write without an error; the
        // write of the rest then says why.
        for (qint64 written = 0; written < n;) {
            const qint64 w = out.write(block.constData() + written, n - written);
            if (w <= 0) {
                reason = QStringLiteral("cannot write %1: %2").arg(to, out.errorString());
                out.cancelWriting();
                return false;
            }
            written += w;
        }
        done += n;
        sinceReport += n;
        if (copied && sinceReport >= kReportEvery) {
            copied(done);
            sinceReport = 0;
        }
    }
    // commit puts the finished temporary file at the target name, and fails if an error was
    // recorded earlier.
    if (out.error() != QFileDevice::NoError || !out.commit()) {
        reason = QStringLiteral("cannot write %1: %2").arg(to, out.errorString());
        return false;
    }
    // The game's programs stay executable.
    QFile::setPermissions(to, in.permissions());
    if (copied)
        copied(done);
    return true;
}

// Copies depth-first into folders made with mkdir and stops at the first failure. A link or
// special file still fails the copy here, because the tree can change after CopyDirectory's scan.
bool copyTree(const QString &from, const QString &to, const std::function<void(qint64)> &copied, qint64 &done,
              QString &reason)
{
    const QFileInfoList entries = QDir(from).entryInfoList(kEverything, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        const QString target = to + QLatin1Char('/') + entry.fileName();
        if (isLink(entry)) {
            reason = QStringLiteral("%1 is a link").arg(entry.filePath());
            return false;
        }
        if (entry.isDir()) {
            if (!QDir().mkdir(target)) {
                reason = QStringLiteral("cannot create %1").arg(target);
                return false;
            }
            if (!copyTree(entry.filePath(), target, copied, done, reason))
                return false;
        } else if (entry.isFile()) {
            if (!copyFile(entry.filePath(), target, copied, done, reason))
                return false;
        } else {
            reason = QStringLiteral("%1 is a special file").arg(entry.filePath());
            return false;
        }
    }
    return true;
}

} // namespace

QString Utils::GetDirPath(const QString &filePath)
{
    if (filePath.isEmpty())
        return QString();
    // Gives the absolute, cleaned folder: "a/../b/f.txt" relative to /home gives "/home/b".
    return QDir::cleanPath(QFileInfo(filePath).absolutePath());
}

bool Utils::IsDiskSpaceEnough(qint64 needSize, const QString &path)
{
    // Compares against the space available to the current user on the volume that holds path.
    const qint64 available = QStorageInfo(path).bytesAvailable();
    qDebug() << "needSize: " + FormatSize(needSize, 2) + " ,available: " + FormatSize(available, 2);
    return available >= needSize;
}

// Counts logical bytes of regular files only. A missing path or a link gives 0.
qint64 Utils::GetDirectorySize(const QString &path)
{
    return ScanDirectory(path).bytes;
}

// Truncates to whole kilobytes, and precision applies only to MB and GB. For example, 1536 bytes
// give "1 KB", 1048576 give "1024 KB", and 5000000 give 4882 KB, shown as "4.77 MB".
QString Utils::FormatSize(qint64 bytes, int precision)
{
    const qint64 kb = bytes / 1024;
    if (kb < 1)
        return QString::number(bytes) + QStringLiteral(" B");
    if (kb <= 1024)
        return QString::number(kb) + QStringLiteral(" KB");
    const double mb = static_cast<double>(kb) / 1024.0;
    // The epsilon keeps exactly 1024 MB showing in MB.
    if (mb - 1024.0 > 1e-6)
        return QString::number(mb / 1024.0, 'f', precision) + QStringLiteral(" GB");
    return QString::number(mb, 'f', precision) + QStringLiteral(" MB");
}

bool Utils::IsLink(const QString &path)
{
    return isLink(QFileInfo(path));
}

Utils::DirectoryScan Utils::ScanDirectory(const QString &path, qint64 blockSize)
{
    DirectoryScan scan;
    const QFileInfo root(path);
    // A link to a folder is not scanned, so the result stays all zero.
    if (!root.isDir() || isLink(root))
        return scan;
    // A block size below 1 is raised to 1, which keeps roundedUp from dividing by zero.
    scanInto(QDir(path), QString(), qMax<qint64>(1, blockSize), scan);
    // The root counts as one folder of one block, like every folder below it.
    ++scan.folders;
    scan.footprint += qMax<qint64>(1, blockSize);
    return scan;
}

bool Utils::CopyDirectory(const QString &srcPath, const QString &destPath,
                          const std::function<void(qint64 copied)> &copied, QString *error)
{
    const QFileInfo source(srcPath);
    if (!source.isDir() || isLink(source))
        return failWith(error, QStringLiteral("%1 is not a folder").arg(srcPath));
    const DirectoryScan scan = ScanDirectory(srcPath);
    // These checks run before the target exists, so a refused source leaves nothing to clean up.
    if (!scan.links.isEmpty())
        return failWith(error, QStringLiteral("%1 holds a link: %2").arg(srcPath, scan.links.first()));
    if (!scan.others.isEmpty())
        return failWith(error, QStringLiteral("%1 holds a special file: %2").arg(srcPath, scan.others.first()));
    if (entryExists(destPath))
        return failWith(error, QStringLiteral("%1 already exists").arg(destPath));
    // mkdir, not mkpath: what this function made is exactly this one folder
    // and what is below it, so that a failure can take all of it away.
    if (!QDir().mkdir(destPath))
        return failWith(error, QStringLiteral("cannot create %1").arg(destPath));
    qint64 done = 0;
    QString reason;
    if (!copyTree(srcPath, destPath, copied, done, reason)) {
        RemoveDirectory(destPath);
        return failWith(error, reason);
    }
    return true;
}

bool Utils::RemoveDirectory(const QString &path)
{
    const QFileInfo info(path);
    // A link is removed itself; its target is never entered.
    if (isLink(info))
        return removeEntry(info);
    if (!info.exists())
        return true;
    if (!info.isDir())
        return removeEntry(info);
    // Keeps going past failures so that as much as possible is removed. The result is false if any
    // entry, or the folder itself, remains.
    bool ok = true;
    const QFileInfoList entries = QDir(path).entryInfoList(kEverything, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        if (entry.isDir() && !isLink(entry))
            ok = RemoveDirectory(entry.filePath()) && ok;
        else
            ok = removeEntry(entry) && ok;
    }
    return QDir().rmdir(path) && ok;
}

// Builds a hidden name in the same folder that nothing uses yet. For example, "/g/Foo" with
// purpose "moving" becomes "/g/.Foo.moving-<milliseconds>", with "-1", "-2" and so on added if
// that name is taken.
QString Utils::HiddenSibling(const QString &path, const QString &purpose)
{
    const QFileInfo info(path);
    const QString stem = info.absolutePath() + QLatin1Char('/') + QLatin1Char('.') + info.fileName() +
                         QLatin1Char('.') + purpose + QLatin1Char('-') +
                         QString::number(QDateTime::currentMSecsSinceEpoch());
    QString candidate = stem;
    for (int n = 1; entryExists(candidate); ++n)
        candidate = stem + QLatin1Char('-') + QString::number(n);
    return candidate;
}

bool Utils::MoveDirectory(const QString &srcPath, const QString &destPath, QString *error)
{
    QString reason;
    const QFileInfo source(srcPath);
    if (!source.isDir() || isLink(source))
        return failWith(error, QStringLiteral("%1 is not a folder").arg(srcPath));
    // Checked before mkpath, so an existing destination is never merged into.
    if (entryExists(destPath))
        return failWith(error, QStringLiteral("%1 already exists").arg(destPath));
    if (!QDir().mkpath(QFileInfo(destPath).absolutePath()))
        return failWith(error, QStringLiteral("cannot create the folder of %1").arg(destPath));
    qDebug() << "srcPath : " + srcPath + " ,destPath : " + destPath;

    // On one file system a rename moves everything at once, links as links.
    if (QDir().rename(srcPath, destPath))
        return true;

    const QString staging = HiddenSibling(destPath, QStringLiteral("moving"));
    // The copy goes to a hidden sibling of destPath, so destPath never shows a half-finished tree,
    // and the later rename stays within one folder.
    if (!CopyDirectory(srcPath, staging, {}, &reason))
        return failWith(error, reason);
    if (!QDir().rename(staging, destPath)) {
        RemoveDirectory(staging);
        return failWith(error, QStringLiteral("cannot put the copy in place at %1").arg(destPath));
    }
    // The source is set aside before anything of it is deleted: when even
    // that is refused (a file in use), the copy goes and nothing was lost.
    const QString aside = HiddenSibling(srcPath, QStringLiteral("moved"));
    if (!QDir().rename(srcPath, aside)) {
        RemoveDirectory(destPath);
        return failWith(error, QStringLiteral("cannot remove %1").arg(srcPath));
    }
    // destPath is complete by now, so a partial deletion only leaves the hidden aside folder
    // behind and still counts as success.
    if (!RemoveDirectory(aside))
        qWarning() << "moved, but not everything of the old folder could be deleted:" << aside;
    return true;
}

void Utils::SetAutoStart(const QString &appPath, bool enable)
{
    // The entry is named after the file's base name, up to its first dot: "game.bin.exe" gives
    // "game".
    Autostart::set(QFileInfo(appPath).baseName(), appPath, enable);
}

} // namespace Orvane
