#pragma once

#include <QString>

namespace Orvane {

// The launcher among the programs started at logon. It writes its entry with
// the atomic writer, which itself stands on Platform: kept apart from
// Platform so that the two don't need each other.
class Autostart
{
public:
    // Start a program when the user logs in. Windows: the machine-wide Run
    // value named after the program. Linux: an XDG autostart desktop entry
    // named after the program; disabling empties it (as the Run value is set to
    // an empty string) instead of deleting it.
    static void set(const QString &name, const QString &appPath, bool enable);

    // The file behind set() on Linux (empty on Windows).
    static QString entryPath(const QString &name);

    // The Exec line value of a desktop entry that starts `program`: quoted and
    // escaped as the XDG Desktop Entry rules require ("%" doubled; `"`, "`",
    // "$" and "\" escaped inside the quotes; then the string escapes of the
    // file format).
    static QString desktopExecValue(const QString &program);
};

} // namespace Orvane
