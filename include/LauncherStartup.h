#pragma once

#include "LauncherTypes.h"

#include <QUrl>

namespace Orvane {

class GameInstaller;

// The launcher's start-up work that needs the game installer but no window:
// the server configuration, the resumption of the stored status and the two
// version checks. The main window calls these in its start-up order; every
// failure goes to the one failure reporter.
class LauncherStartup
{
public:
    explicit LauncherStartup(GameInstaller *installer);

    // The signed request of the configuration server; its URL is kept.
    ErrorCode fetchServerConfig();
    QUrl serverConfigUrl() const { return m_serverConfigUrl; }

    // Picks up where the last run stopped ("gameStatus").
    void resumeStoredStatus();
    // Without the server configuration only an installed game can be offered:
    // it is playable offline, everything else waits for the next start.
    void resumeOffline();

    ErrorCode checkGameUpdate();
    bool isLauncherUpdateAvailable();

private:
    GameInstaller *m_installer;
    QUrl m_serverConfigUrl;
};

} // namespace Orvane
