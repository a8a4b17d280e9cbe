#pragma once

#include "installer/GameInstaller.h"
#include "reporting/LauncherTypes.h"

#include <QUrl>

namespace Orvane {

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

    // A server configuration that could not be had at start-up, asked for
    // again once the publisher may be back; on success the stored status is
    // resumed as a start-up would have (the leftover clean-up has run).
    ErrorCode reconnect();

    ErrorCode checkGameUpdate();
    bool isLauncherUpdateAvailable(GameInstaller::VersionWait wait = GameInstaller::VersionWait::Normal);

    // Right before the game starts: a newer game version published while the
    // launcher was open is offered for update (status UpdateAvailable,
    // NewerGame) instead of starting the outdated game. Offline (NoAnswer),
    // or when the newest version cannot be learned within the click's short
    // wait (NoAnswer), the game starts as it would have.
    enum class BeforeStart { Current, NewerGame, NoAnswer };
    BeforeStart checkBeforeGameStart();

private:
    void resume(bool removeLeftovers);

    GameInstaller *m_installer;
    QUrl m_serverConfigUrl;
};

} // namespace Orvane
