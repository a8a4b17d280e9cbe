#pragma once

#include <QString>
#include <memory>

class QFileDevice;
class QSettings;

namespace Orvane {

// Everything the launcher needs from the operating system that differs between
// Windows (where the product ships) and Linux (where it is built and tested).
class Platform
{
public:
    // File name of one of our own programs or of the archiver: "7z.exe" on
    // Windows, "7z" on Linux.
    static QString executableName(const QString &baseName);

    // The per-user mirror of the configuration: the registry key
    // HKEY_CURRENT_USER\Software\Orvane\TesselLauncher on Windows, the user's
    // settings file ($XDG_CONFIG_HOME/Orvane/TesselLauncher.conf) on Linux.
    static std::unique_ptr<QSettings> configurationMirror();

    // Pushes what was written to an open file down to the disk (fsync /
    // FlushFileBuffers); false when the system reports an error, whose text
    // goes to `reason` (when given).
    static bool syncToDisk(QFileDevice &file, QString *reason = nullptr);

    // The disk space a file takes: its allocated blocks, not its length (a
    // pre-sized file that was written only in part takes less where the file
    // system keeps it sparse). 0 for a file that can't be read.
    static qint64 allocatedBytes(const QString &path);

    // Renames `source` over `target` in one step, replacing an existing target
    // (a plain rename refuses that on Windows). `reason` gets the system's text.
    static bool replaceFile(const QString &source, const QString &target, QString *reason);

    // Folder for per-user run-time tokens (the single-instance lock): the
    // user's runtime folder, else the user's configuration folder. Never a
    // folder shared between users.
    static QString userRuntimeFolder();

    // Name for a local socket (QLocalServer) that only the current user's
    // programs share: a socket file in userRuntimeFolder() on Linux; on
    // Windows, where pipe names are machine-wide, a pipe name carrying the
    // user's account name.
    static QString userLocalServerName(const QString &key);

    // A program the player has just started may hand the foreground to
    // another of his programs (the launcher already running). Windows lets
    // only the foreground process do that (AllowSetForegroundWindow); on
    // Linux the window manager decides on the activation request itself, and
    // this does nothing.
    static void allowForegroundHandover();

    // Background work that must not slow the transfers down (reading a whole
    // file back, writing to the disk) takes a smaller share of a busy
    // processor, but never starves: below normal on Windows, nice 10 on Linux,
    // where each thread has its own nice value and Qt's priorities do not
    // apply to ordinary threads.
    static void lowerCurrentThreadPriority();

    // Work the player is waiting for (the hash that decides when a download
    // is done) gets a larger share: above normal on Windows, nice -5 on Linux.
    // Linux grants that only to a privileged process; false when the system
    // refused, and the thread keeps its priority.
    static bool raiseCurrentThreadPriority();

    // The network layer allocates and frees a buffer of up to a few hundred
    // KiB for every read. By default such blocks are mapped and unmapped each
    // time (glibc), and every page of them costs a page fault; keeping freed
    // memory for reuse avoids that. No effect where the allocator differs.
    static void keepFreedMemoryForReuse();
};

} // namespace Orvane
