/*
 * Wraps the operating-system calls the launcher needs behind one set of functions, with the
 * Windows or POSIX version chosen at compile time. They cover on-disk file sizes, durable syncs
 * and renames, per-user names for local servers, thread priority and heap tuning. The functions
 * keep no state between calls; userLocalServerName builds on the folder that userRuntimeFolder
 * returns.
 */
#include "platform/Platform.h"

#include "platform/Constants.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef Q_OS_LINUX
#include <malloc.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#endif

namespace Orvane {

QString Platform::executableName(const QString &baseName)
{
#ifdef Q_OS_WIN
    return baseName + QStringLiteral(".exe");
#else
    return baseName;
#endif
}

// The caller owns the returned settings. NativeFormat in user scope means the registry on Windows
// and a per-user file elsewhere.
std::unique_ptr<QSettings> Platform::configurationMirror()
{
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, kOrganizationName,
                                       kApplicationName);
}

// Reports the space taken on disk, not the logical size, and 0 when the path cannot be queried.
qint64 Platform::allocatedBytes(const QString &path)
{
#ifdef Q_OS_WIN
    DWORD high = 0;
    const DWORD low =
        GetCompressedFileSizeW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()), &high);
    // A low word equal to INVALID_FILE_SIZE is a valid part of a large size, so only a set last
    // error counts as failure.
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR)
        return 0;
    return (qint64(high) << 32) | qint64(low);
#else
    struct stat info;
    // lstat does not follow links, so a link reports its own blocks.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    // st_blocks counts 512-byte units: a 5000-byte file stored in two 4 KiB blocks gives 16, so
    // 8192.
    return qint64(info.st_blocks) * 512;
#endif
}

// Only data that has already reached the operating system through the handle is synced. On
// failure, reason gets the C library's text for errno.
bool Platform::syncToDisk(QFileDevice &file, QString *reason)
{
#ifdef Q_OS_WIN
    const bool synced = _commit(file.handle()) == 0;
#else
    const bool synced = ::fsync(file.handle()) == 0;
#endif
    if (!synced && reason)
        *reason = QString::fromLocal8Bit(std::strerror(errno));
    return synced;
}

bool Platform::replaceFile(const QString &source, const QString &target, QString *reason)
{
#ifdef Q_OS_WIN
    if (MoveFileExW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(source).utf16()),
                    reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(target).utf16()),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    if (reason)
        *reason = qt_error_string(int(GetLastError()));
    return false;
#else
    // rename swaps the target in one step, so a reader sees either the old file or the new one.
    if (::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) != 0) {
        if (reason)
            *reason = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // The new name is durable once the folder itself is on the disk.
    const int folder = ::open(QFile::encodeName(QFileInfo(target).absolutePath()).constData(), O_RDONLY);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
#endif
}

QString Platform::userRuntimeFolder()
{
    // RuntimeLocation can be empty. In that case a folder named after the organization under the
    // generic config location is used and created.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') +
                 kOrganizationName;
    QDir().mkpath(folder);
    return folder;
}

QString Platform::userLocalServerName(const QString &key)
{
#ifdef Q_OS_WIN
    // 257 wide characters hold the longest account name plus its terminator. If the lookup fails,
    // the account part stays empty.
    wchar_t user[257] = {};
    DWORD length = 257;
    const QString account = GetUserNameW(user, &length) ? QString::fromWCharArray(user) : QString();
    return QStringLiteral("orvane-%1-%2").arg(key, account);
#else
    return QDir(userRuntimeFolder()).absoluteFilePath(QStringLiteral("orvane-%1.sock").arg(key));
#endif
}

void Platform::allowForegroundHandover()
{
#ifdef Q_OS_WIN
    AllowSetForegroundWindow(ASFW_ANY);
#endif
}

void Platform::lowerCurrentThreadPriority()
{
#if defined(Q_OS_WIN)
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#elif defined(Q_OS_LINUX)
    // On Linux, setpriority given a thread id changes only that thread's nice value, here to 10.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
#else
    QThread::currentThread()->setPriority(QThread::LowPriority);
#endif
}

bool Platform::raiseCurrentThreadPriority()
{
#if defined(Q_OS_WIN)
    return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL) != 0;
#elif defined(Q_OS_LINUX)
    // Negative nice values usually need privileges, so an ordinary user gets false here.
    return setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -5) == 0;
#else
    return false;
#endif
}

void Platform::keepFreedMemoryForReuse()
{
#if defined(Q_OS_LINUX) && defined(__GLIBC__)
    // Blocks up to 4 MiB come from the heap, and up to 64 MiB of freed heap
    // stays with the process instead of going back to the system at once.
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
}

} // namespace Orvane
