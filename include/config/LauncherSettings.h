#pragma once

#include <QString>

namespace Orvane {

// The user's choices from the settings window, kept in the configuration and
// read where they take effect (close button, game exit, downloader, login).
class LauncherSettings
{
public:
    static const QString kAutoStartKey;              // "autoStart": "1"/"0"
    static const QString kShowLauncherOnGameExitKey; // "showLauncherOnGameExit"
    static const QString kCloseToTrayKey;            // "closeToTray"
    static const QString kDownloadSpeedLimitKey;     // "downloadSpeedLimit", KB/s, 0 = unlimited

    static bool autoStart();
    // Stores the choice and registers or unregisters the launcher with the
    // system's start at login.
    static void setAutoStart(bool enable);

    static bool showLauncherOnGameExit(); // default true
    static void setShowLauncherOnGameExit(bool show);

    static bool closeToTray(); // default false: the close button quits
    static void setCloseToTray(bool toTray);

    static int downloadSpeedLimitKb();
    static void setDownloadSpeedLimitKb(int kilobytesPerSecond);
    // The limit for the downloader: bytes per second, 0 = unlimited.
    static qint64 downloadSpeedLimitBytes();
};

} // namespace Orvane
