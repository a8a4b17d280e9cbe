#pragma once

#include <QString>

namespace Orvane {

// The one rule for a file or folder name that a server chose (manifest, file
// list, version document, archive entries): a name becomes a local path only
// when it is a single plain component that cannot leave the folder it is put
// in and cannot stand for one of the launcher's own files. The same rule on
// every platform, so that a name refused on a player's Windows machine is
// refused in the tests here too.
class SafeName
{
public:
    // True for a usable single name: not empty, at most 255 characters; no
    // "/" or "\", no drive letter or other ":", no control characters or any
    // of <>"|?*; not "." or ".."; no trailing dot or blank (Windows drops
    // them, so "a.exe." is "a.exe"); not a Windows device name (CON, NUL,
    // COM1, ... with or without extension); not one of the launcher's own
    // files, compared without regard to case.
    static bool isSafe(const QString &name);

    // The same rule for a relative path of "/"-separated components (a game
    // file list entry such as "data/maps/a.pak"): every component must pass
    // isSafe, except that the launcher's own names are allowed below the top
    // level. "\" is never a separator here: on Windows it would be one.
    static bool isSafeRelativePath(const QString &path);

    // The launcher's own files in its folder, lower case: the programs, the
    // archiver, the configuration, the logs and the marker of its own folders.
    static bool isLauncherOwnName(const QString &name);
};

} // namespace Orvane
