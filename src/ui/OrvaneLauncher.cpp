#include "ui/OrvaneLauncher.h"

#include "Constants.h"
#include "Dialogs.h"
#include "FailureReporter.h"
#include "GameInstaller.h"
#include "InstallationMove.h"
#include "LauncherConfigurator.h"
#include "LauncherSettings.h"
#include "NetworkStatus.h"
#include "StatusPresentation.h"
#include "UpdaterHandoff.h"
#include "VersionWatch.h"
#include "ui/CommonSettingsWindow.h"
#include "ui/UIController.h"

#include <QAction>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScopedValueRollback>

#include <cstdlib>

namespace Orvane {

namespace {
LauncherConfigurator *config()
{
    return LauncherConfigurator::instance();
}
const QString kHint = QStringLiteral("提示");
const QString kNoSpace = QStringLiteral("空间不足，请重新选择安装位置");
const QString kPackageListUnusable = QStringLiteral("获取游戏资源信息失败，请稍后重试");
const QString kNoPackageFiles = QStringLiteral("游戏资源暂不可用，请稍后重试");
} // namespace

OrvaneLauncher::OrvaneLauncher(QWidget *parent)
    : QMainWindow(parent)
    , startup(nullptr)
{
    ui.setupUi(this);
    installer = std::make_unique<GameInstaller>();
    controller = std::make_unique<UIController>(ui, installer.get(), installer->GetGameStatus());
    startup = LauncherStartup(installer.get());
    setWindowFlags(Qt::FramelessWindowHint);

    m_exit = [](int code) {
        config()->waitForPendingSaves();
        std::exit(code);
    };

    connect(installer.get(), &GameInstaller::gameStarted, this, &OrvaneLauncher::onGameStarted);
    connect(installer.get(), &GameInstaller::gameClosed, this, &OrvaneLauncher::onGameClosed);
    connect(ui.downloadControlButton, &QPushButton::clicked, this, &OrvaneLauncher::onClickDownloadControlButton);
    connect(ui.closeBtn, &QPushButton::clicked, this, &OrvaneLauncher::onClickCloseButton);
    connect(ui.minimizeBtn, &QPushButton::clicked, this, &OrvaneLauncher::onClickMinimizeButton);
    connect(ui.settingsBtn, &QPushButton::clicked, this, &OrvaneLauncher::onClickSettingsButton);
    connect(controller.get(), &UIController::clickShowButton, this, &OrvaneLauncher::onClickShowButton);
    connect(controller.get(), &UIController::installDirChange, this, &OrvaneLauncher::onChangeInstallDir);

    // The settings window's choices take effect here: the speed limit at
    // once, also on a running download; the rest is read where it matters.
    installer->setSpeedLimit(LauncherSettings::downloadSpeedLimitBytes());
    connect(controller.get(), &UIController::setDownloadSpeedLimit, this,
            [this](int kilobytesPerSecond) { installer->setSpeedLimit(qint64(kilobytesPerSecond) * 1024); });
    CommonSettingsWindow *settings = controller->settingsWindow();
    settings->setInstallationBusyCheck([this] {
        return StatusPresentation::installationBusy(installer->GetGameStatus()) || installer->IsVerifyingGameFiles();
    });
    // Queued: the check first fetches the manifest in a nested event loop,
    // which must not run inside the page's click.
    connect(settings, &CommonSettingsWindow::verifyGameFilesButtonClicked, this, [this, settings] {
        if (installer->IsVerifyingGameFiles()) {
            installer->CancelVerifyGameFiles();
            return;
        }
        const ErrorCode code = installer->VerifyGameFiles();
        if (code != Success)
            settings->onVerifyUnavailable(code);
    }, Qt::QueuedConnection);
    connect(installer.get(), &GameInstaller::verifyProgress, settings, &CommonSettingsWindow::onVerifyProgress);
    connect(installer.get(), &GameInstaller::verifyFinished, settings, &CommonSettingsWindow::onVerifyFinished);
    connect(installer.get(), &GameInstaller::verifyCancelled, settings, &CommonSettingsWindow::onVerifyCancelled);
    connect(settings, &CommonSettingsWindow::launcherVersionUpdateButtonClicked, this,
            &OrvaneLauncher::onLauncherVersionRequested);
    connect(settings, &CommonSettingsWindow::gameVersionUpdateButtonClicked, this,
            &OrvaneLauncher::onGameVersionRequested);

    // Tray icon and menu exist from the start, so that a game started from
    // any state can send the window there.
    createTrayIcon();

    m_versionWatch = new VersionWatch([this] { return busy(); }, this);
    connect(m_versionWatch, &VersionWatch::checkDue, this, &OrvaneLauncher::onVersionCheckDue);
}

OrvaneLauncher::~OrvaneLauncher()
{
    controller.reset();
    installer.reset();
}

void OrvaneLauncher::setProcessExit(ProcessExit processExit)
{
    m_exit = std::move(processExit);
}

void OrvaneLauncher::createTrayIcon()
{
    if (trayIcon)
        return;
    trayIcon = new QSystemTrayIcon(QIcon(QStringLiteral(":/Resource/icon/default_icon.png")), this);
    auto *menu = new QMenu(this);
    QAction *open = menu->addAction(QStringLiteral("打开"));
    trayIcon->setContextMenu(menu);
    connect(open, &QAction::triggered, this, &OrvaneLauncher::onRestore);
    connect(trayIcon, &QSystemTrayIcon::activated, this, &OrvaneLauncher::onTrayIconActivated);
}

ErrorCode OrvaneLauncher::initLauncher()
{
    createTrayIcon();
    if (fetchServerConfig() != Success) {
        FailureReporter::report(
            Failure::of(ServerConfigApplied, ReadFailed, QStringLiteral("Get data from php server error")));
        startup.resumeOffline();
        m_serverConfigMissing = true;
        return ServerDataFailed;
    }
    startup.resumeStoredStatus();
    config()->logStep(LauncherInitialized);
    return Success;
}

ErrorCode OrvaneLauncher::fetchServerConfig()
{
    const ErrorCode result = startup.fetchServerConfig();
    serverConfigUrl = startup.serverConfigUrl();
    return result;
}

ErrorCode OrvaneLauncher::checkGameUpdate()
{
    return startup.checkGameUpdate();
}

bool OrvaneLauncher::isLauncherUpdateAvailable()
{
    return startup.isLauncherUpdateAvailable();
}

ErrorCode OrvaneLauncher::checkLauncherUpdate()
{
    if (isLauncherUpdateAvailable())
        offerLauncherUpdate();
    return Success;
}

void OrvaneLauncher::offerLauncherUpdate()
{
    if (Dialogs::question(QStringLiteral("更新启动器"), QStringLiteral("有新版本的启动器可用，是否现在更新？"))) {
        runSelfUpdater();
        return;
    }
    m_declinedLauncherVersion = config()->value(kNewLauncherVersionKey);
}

void OrvaneLauncher::offerLauncherUpdateUnlessDeclined()
{
    if (config()->value(kNewLauncherVersionKey) != m_declinedLauncherVersion)
        offerLauncherUpdate();
}

void OrvaneLauncher::startStayingCurrent()
{
    m_versionWatch->start();
}

bool OrvaneLauncher::busy() const
{
    return m_handlingClick || m_checking || InstallationMove::anyRunning() || installer->IsVerifyingGameFiles()
           || StatusPresentation::installationBusy(installer->GetGameStatus());
}

void OrvaneLauncher::onVersionCheckDue(bool networkBack)
{
    // Nothing can be learned without a network; its return asks again.
    if (!NetworkStatus::isOnline())
        return;
    const QScopedValueRollback<bool> checking(m_checking, true);
    if (m_serverConfigMissing) {
        // Started while the publisher could not be reached: what the start-up
        // could not do is done now, in its order.
        if (startup.reconnect() != Success)
            return;
        m_serverConfigMissing = false;
        serverConfigUrl = startup.serverConfigUrl();
        controller->reloadNews();
    } else if (networkBack) {
        controller->reloadNews();
    }
    // The resumed status may be a download that has just begun again: its
    // status is not the check's to change.
    if (!StatusPresentation::installationBusy(installer->GetGameStatus()) && !installer->IsVerifyingGameFiles()
        && checkGameUpdate() != Success) {
        FailureReporter::report(
            Failure::of(GameUpdateCheck, CheckUpdateFailed, QStringLiteral("Check and update game failed")));
    }
    // Not over a game the player started while the check waited.
    if (isLauncherUpdateAvailable() && installer->GetGameStatus() != Playing)
        offerLauncherUpdateUnlessDeclined();
}

bool OrvaneLauncher::newerVersionBeforeStart()
{
    switch (startup.checkBeforeGameStart()) {
    case LauncherStartup::BeforeStart::NewerGame:
        Dialogs::information(kHint, QStringLiteral("发现新版本，请先更新游戏"));
        return true;
    case LauncherStartup::BeforeStart::NoAnswer:
        // The player has waited once for a publisher that did not answer.
        return false;
    case LauncherStartup::BeforeStart::Current:
        break;
    }
    // Accepted, the updater takes over and this process ends; declined, the
    // game starts.
    if (startup.isLauncherUpdateAvailable(GameInstaller::VersionWait::Click))
        offerLauncherUpdateUnlessDeclined();
    return false;
}

void OrvaneLauncher::onLauncherVersionRequested()
{
    const QScopedValueRollback<bool> checking(m_checking, true);
    if (isLauncherUpdateAvailable())
        offerLauncherUpdate();
    else
        Dialogs::information(kHint, QStringLiteral("启动器已是最新版本"));
}

void OrvaneLauncher::onGameVersionRequested()
{
    // A check may change the status, which a running download, unpacking
    // or game owns.
    if (StatusPresentation::installationBusy(installer->GetGameStatus())) {
        Dialogs::information(kHint, QStringLiteral("游戏下载、解压或运行期间无法检查更新"));
        return;
    }
    const QScopedValueRollback<bool> checking(m_checking, true);
    recheckGameAfterReturn();
    Dialogs::information(kHint, installer->GetGameStatus() == UpdateAvailable
                                    ? QStringLiteral("有新版本的游戏可用，请点击“更新游戏”")
                                    : QStringLiteral("游戏已是最新版本"));
}

ErrorCode OrvaneLauncher::runSelfUpdater()
{
    UpdaterHandoff handoff(config()->launcherDirectory());
    const Failure failure = handoff.prepare();
    if (failure.isFailure()) {
        FailureReporter::report(failure);
        return failure.code;
    }
    if (!handoff.start())
        qWarning() << "updater not started:" << handoff.program();
    close();
    m_exit(0);
    return Success;
}

ErrorCode OrvaneLauncher::onClickShowButton(GameStatus status)
{
    // The game folder is on its way to another place: neither a download
    // nor the game may use it meanwhile.
    if (InstallationMove::anyRunning()) {
        Dialogs::information(kHint, QStringLiteral("正在迁移游戏，请等待迁移完成"));
        return Success;
    }
    // The package list is fetched in a nested event loop, with the button
    // still enabled: a second click meanwhile must not start a second run.
    if (m_handlingClick)
        return Success;
    const QScopedValueRollback<bool> handling(m_handlingClick, true);
    switch (StatusPresentation::mainAction(status)) {
    case StatusPresentation::MainAction::StartDownload:
        if (!QFileInfo(config()->value(kGameInstallDirKey)).isDir()) {
            Dialogs::critical(kHint, QStringLiteral("安装路径不存在，请重新指定安装路径"));
            break;
        }
        // No package list yet: the manifest could not be had at start-up.
        // Asked for again now, so that the space check below has its sizes.
        if (installer->tasks().isEmpty() && !loadPackageList())
            break;
        if (!installer->HasEnoughDiskSpace()) {
            Dialogs::critical(kHint, kNoSpace);
            break;
        }
        installer->SetGameStatus(Downloading);
        qDebug() << "下载游戏";
        // A download that does not start leaves the button as it was,
        // never "正在下载" without a transfer.
        if (startGameDownload() != Success)
            installer->SetGameStatus(status);
        break;
    case StatusPresentation::MainAction::PauseDownload:
        installer->SetGameStatus(DownloadPaused);
        break;
    case StatusPresentation::MainAction::StartGame:
        // A version published while the launcher was open is found now, not
        // after the outdated game has been played.
        if (!newerVersionBeforeStart())
            installer->StartGame();
        break;
    case StatusPresentation::MainAction::StartUpdate:
        if (installer->HasEnoughDiskSpace()) {
            installer->SetGameStatus(Updating);
            qDebug() << "更新游戏";
            if (startGameUpdate() != Success)
                installer->SetGameStatus(status);
        } else {
            Dialogs::critical(kHint, kNoSpace);
        }
        break;
    case StatusPresentation::MainAction::None:
        break;
    }
    return Success;
}

bool OrvaneLauncher::loadPackageList()
{
    // The installer has reported why; the player learns that nothing starts.
    if (installer->LoadPackageList(installer->GetGameJsonUrlFromSource()) == Success)
        return true;
    Dialogs::critical(kHint, kPackageListUnusable);
    return false;
}

ErrorCode OrvaneLauncher::startGameDownload()
{
    const ErrorCode result = installer->DownloadGame();
    if (result != Success) {
        // DiskFull: the manifest loaded for an update needs more room than
        // the one the click was checked against. NotAvailable: it lists no
        // package files.
        FailureReporter::report(Failure::of(GameDownload, result, QStringLiteral("Download game error"))
                                    .tellUser(kHint, result == DiskFull ? kNoSpace : kNoPackageFiles));
    }
    return result;
}

ErrorCode OrvaneLauncher::startGameUpdate()
{
    config()->logStep(GameUpdateStart);
    // The manifest of this moment: an unusable one starts nothing.
    if (!loadPackageList())
        return JsonInvalid;
    return startGameDownload();
}

void OrvaneLauncher::onClickDownloadControlButton()
{
    switch (StatusPresentation::controlAction(installer->GetGameStatus())) {
    case StatusPresentation::ControlAction::Pause:
        installer->PauseDownload();
        break;
    case StatusPresentation::ControlAction::Resume:
        installer->ReStartDownload();
        break;
    case StatusPresentation::ControlAction::None:
        break;
    }
}

void OrvaneLauncher::onChangeInstallDir(QString dir)
{
    installer->SetInstallDir(dir);
}

void OrvaneLauncher::onClickCloseButton()
{
    if (LauncherSettings::closeToTray()) {
        showInTray(true);
        return;
    }
    // Ending now would leave the game half copied, or moved while the
    // configuration still names the old folder.
    if (InstallationMove::anyRunning()) {
        Dialogs::information(kHint, QStringLiteral("正在迁移游戏，请等待迁移完成"));
        return;
    }
    close();
    m_exit(0);
}

void OrvaneLauncher::onClickMinimizeButton()
{
    showInTray(false);
}

void OrvaneLauncher::onClickSettingsButton() {}

void OrvaneLauncher::showInTray(bool toTray)
{
    // Without a system tray (a plain X session, some desktops) a hidden
    // window could not be brought back: it is minimised instead.
    if (toTray && QSystemTrayIcon::isSystemTrayAvailable()) {
        trayIcon->show();
        hide();
        return;
    }
    setWindowState(windowState() | Qt::WindowMinimized);
}

void OrvaneLauncher::restoreWindow()
{
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    activateWindow();
    trayIcon->hide();
}

void OrvaneLauncher::onTrayIconActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger)
        restoreWindow();
}

void OrvaneLauncher::onGameStarted()
{
    showInTray(true);
}

void OrvaneLauncher::recheckGameAfterReturn()
{
    if (checkGameUpdate() != Success) {
        FailureReporter::report(Failure::of(GameUpdateCheck, CheckUpdateFailed,
                                            QStringLiteral("Reopen Launcher, Check and update game failed")));
    }
}

void OrvaneLauncher::onGameClosed()
{
    // The user may prefer the launcher to stay in the tray after playing.
    if (LauncherSettings::showLauncherOnGameExit())
        restoreWindow();
    recheckGameAfterReturn();
}

void OrvaneLauncher::onRestore()
{
    restoreWindow();
    recheckGameAfterReturn();
}

void OrvaneLauncher::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        dragOffset = event->globalPos() - frameGeometry().topLeft();
}

void OrvaneLauncher::mouseReleaseEvent(QMouseEvent *) {}

void OrvaneLauncher::mouseMoveEvent(QMouseEvent *event)
{
    // Only a drag that began with the left button: the offset of any other
    // press is stale and would throw the window's corner under the cursor.
    if (event->buttons() & Qt::LeftButton)
        move(event->globalPos() - dragOffset);
}

} // namespace Orvane
