#pragma once

#include "installer/LauncherStartup.h"
#include "presentation/TrayPresentation.h"
#include "reporting/LauncherTypes.h"
#include "ui/OrvaneLauncherClass.h"

#include <QMainWindow>
#include <QPoint>
#include <QSystemTrayIcon>
#include <QUrl>
#include <functional>
#include <memory>

namespace Orvane {

class GameInstaller;
class UIController;
class VersionWatch;

// The launcher's main window: owner of the game installer and the UI
// controller, the start-up checks that need them (run by main() in order),
// the hand-off to the updater, and the reactions to the main button, the
// pause button, the title bar, the tray icon and the game's start and end.
class OrvaneLauncher : public QMainWindow
{
    Q_OBJECT
public:
    explicit OrvaneLauncher(QWidget *parent = nullptr);
    ~OrvaneLauncher() override;

    ErrorCode initLauncher();
    ErrorCode fetchServerConfig();
    ErrorCode checkGameUpdate();
    ErrorCode checkLauncherUpdate();
    bool isLauncherUpdateAvailable();
    ErrorCode runSelfUpdater();
    // Both return the outcome; anything but Success has been told to the
    // player, and the caller puts the status back to what it was.
    ErrorCode startGameDownload();
    ErrorCode startGameUpdate();
    void showInTray(bool toTray);

    // From here on the open launcher stays current: the versions are checked
    // again every so often and when the network comes back; after a start
    // without the server configuration, the start-up's server checks run
    // again then. Called once the start-up checks are done.
    void startStayingCurrent();
    VersionWatch *versionWatch() const { return m_versionWatch; }

    GameInstaller *gameInstaller() const { return installer.get(); }
    UIController *uiController() const { return controller.get(); }
    Ui::OrvaneLauncherClass &form() { return ui; }
    QSystemTrayIcon *tray() const { return trayIcon; }

    // How the process ends (close button, hand-off to the updater): waits
    // for the configuration's pending saves, then the C run-time exit. Tests
    // replace it to observe the exit code.
    using ProcessExit = std::function<void(int code)>;
    void setProcessExit(ProcessExit processExit);

    // How a notice reaches the player while the window is out of sight: the
    // tray icon's message. Tests replace it to observe the notices.
    using TrayNotifier = std::function<void(const TrayPresentation::Notice &notice)>;
    void setTrayNotifier(TrayNotifier notifier);

public slots:
    ErrorCode onClickShowButton(GameStatus status);
    void onClickDownloadControlButton();
    void onClickCloseButton();
    void onClickMinimizeButton();
    void onChangeInstallDir(QString dir);
    void onTrayIconActivated(QSystemTrayIcon::ActivationReason reason);
    void onGameStarted();
    void onGameClosed();
    void onRestore();
    // A second start of the launcher: the window out of the tray or back
    // from minimised, on top and active.
    void bringToFront();
    // The tray menu's "退出": the same end as the close button without tray.
    void quitLauncher();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    void createTrayIcon();
    void offerLauncherUpdate();
    // Background checks and the click do not ask again about a launcher
    // version the player has declined in this run.
    void offerLauncherUpdateUnlessDeclined();
    // At the click on "开始游戏": true when the game must not start (a newer
    // game was found and is offered for update).
    bool newerVersionBeforeStart();
    // A check, a click or the installation is at work: a version check now
    // could overwrite a status in flight.
    bool busy() const;
    void onVersionCheckDue(bool networkBack);
    // The settings window's two version buttons.
    void onLauncherVersionRequested();
    void onGameVersionRequested();
    void restoreWindow();
    void onGameFailed();
    // The tooltip follows the status and the progress; a piece of work that
    // ends while the window is out of sight is told through the tray.
    void connectTray();
    void onTrayStatusChanged(GameStatus status);
    void setTrayPercent(int percent);
    void notifyIfHidden(const TrayPresentation::Notice &notice);
    // The manifest of this moment into the installer's package list; a box
    // for the player when it cannot be had or used.
    bool loadPackageList();
    void recheckGameAfterReturn();

    Ui::OrvaneLauncherClass ui;
    std::unique_ptr<GameInstaller> installer;
    std::unique_ptr<UIController> controller;
    QSystemTrayIcon *trayIcon = nullptr;
    QPoint dragOffset;
    QUrl serverConfigUrl;
    LauncherStartup startup;
    ProcessExit m_exit;
    bool m_handlingClick = false;
    TrayNotifier m_notify;
    GameStatus m_trayStatus = NotInstalled;
    int m_trayPercent = -1;
    // Whether the transfer under way replaces an installed game.
    bool m_trayUpdate = false;
    bool m_checking = false;
    bool m_serverConfigMissing = false;
    QString m_declinedLauncherVersion;
    VersionWatch *m_versionWatch = nullptr;
};

} // namespace Orvane
