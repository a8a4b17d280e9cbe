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

    // Start a program when the user logs in. Windows: the machine-wide Run
    // value named after the program. Linux: an XDG autostart desktop entry
    // named after the program; disabling empties it (as the Run value is set to
    // an empty string) instead of deleting it.
    static void setAutoStart(const QString &name, const QString &appPath, bool enable);

    // The file behind setAutoStart on Linux (empty on Windows).
    static QString autoStartEntryPath(const QString &name);

    // The Exec line value of a desktop entry that starts `program`: quoted and
    // escaped as the XDG Desktop Entry rules require ("%" doubled; `"`, "`",
    // "$" and "\" escaped inside the quotes; then the string escapes of the
    // file format).
    static QString desktopExecValue(const QString &program);

    // Pushes what was written to an open file down to the disk (fsync /
    // FlushFileBuffers); false when the system reports an error.
    static bool syncToDisk(QFileDevice &file);

    // Renames `source` over `target` in one step, replacing an existing target
    // (a plain rename refuses that on Windows). `reason` gets the system's text.
    static bool replaceFile(const QString &source, const QString &target, QString *reason);

    // Folder for per-user run-time tokens (the single-instance lock): the
    // user's runtime folder, else the user's configuration folder. Never a
    // folder shared between users.
    static QString userRuntimeFolder();
};

} // namespace Orvane
