#include "ui/OrvaneLauncher.h"

#include "config/LauncherConfigurator.h"
#include "config/LauncherSettings.h"
#include "installer/GameInstaller.h"
#include "installer/InstallationMove.h"
#include "installer/UpdaterHandoff.h"
#include "installer/VersionWatch.h"
#include "platform/Constants.h"
#include "platform/NetworkStatus.h"
#include "platform/Utils.h"
#include "presentation/StatusPresentation.h"
#include "presentation/TrayPresentation.h"
#include "reporting/Dialogs.h"
#include "reporting/FailureReporter.h"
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
#include <QStorageInfo>

#include <cstdlib>

namespace Orvane {

namespace {
LauncherConfigurator *config()
{
    return LauncherConfigurator::instance();
}
const QString kHint = QStringLiteral("提示");
const QString kNoSpace = QStringLiteral("空间不足，请重新选择安装位置");
const QString kInstallationBusy = QStringLiteral("正在下载或校验游戏资源，请等待完成");
const QString kPackageListUnusable = QStringLiteral("获取游戏资源信息失败，请稍后重试");
const QString kNoPackageFiles = QStringLiteral("游戏资源暂不可用，请稍后重试");
} // namespace

OrvaneLauncher::OrvaneLauncher(QWidget *parent)
    : QMainWindow(parent)
    , startup(nullptr)
{
    ui.setupUi(this);
    installer = std::make_unique<GameInstaller>();
    controller = std::make_unique<UIController>(ui, installer.get());
    startup = LauncherStartup(installer.get());
    setWindowFlags(Qt::FramelessWindowHint);

    m_exit = [](int code) {
        config()->waitForPendingSaves();
        std::exit(code);
    };

    connect(installer.get(), &GameInstaller::gameStarted, this, &OrvaneLauncher::onGameStarted);
    connect(installer.get(), &GameInstaller::gameClosed, this, &OrvaneLauncher::onGameClosed);
    connect(installer.get(), &GameInstaller::gameFailed, this, &OrvaneLauncher::onGameFailed);
    connect(ui.downloadControlButton, &QPushButton::clicked, this, &OrvaneLauncher::onClickDownloadControlButton);
    connect(ui.closeBtn, &QPushButton::clicked, this, &OrvaneLauncher::onClickCloseButton);
    connect(ui.minimizeBtn, &QPushButton::clicked, this, &OrvaneLauncher::onClickMinimizeButton);
    connect(controller.get(), &UIController::clickShowButton, this, &OrvaneLauncher::onClickShowButton);
    connect(controller.get(), &UIController::installDirChange, this, &OrvaneLauncher::onChangeInstallDir);

    // The settings window's choices are read where they matter; the speed
    // limit reaches the installer through the connection LauncherMain makes.
    CommonSettingsWindow *settings = controller->settingsWindow();
    settings->setInstallationBusyCheck([this] {
        return StatusPresentation::installationBusy(installer->GetGameStatus()) || installer->IsVerifyingGameFiles();
    });
    // Queued: the check first fetches the manifest in a nested event loop,
    // which must not run inside the page's click.
    connect(
        settings, &CommonSettingsWindow::verifyGameFilesButtonClicked, this,
        [this, settings] {
            if (installer->IsVerifyingGameFiles()) {
                installer->CancelVerifyGameFiles();
                return;
            }
            // Shown in the main window before the manifest is fetched: the game
            // must not start in between.
            controller->onRepairRequested();
            const ErrorCode code = installer->VerifyGameFiles();
            if (code != Success) {
                controller->onRepairNotStarted();
                settings->onVerifyUnavailable(code);
            }
        },
        Qt::QueuedConnection);
    connect(installer.get(), &GameInstaller::verifyProgress, settings, &CommonSettingsWindow::onVerifyProgress);
    connect(installer.get(), &GameInstaller::verifyFinished, settings, &CommonSettingsWindow::onVerifyFinished);
    connect(installer.get(), &GameInstaller::verifyCancelled, settings, &CommonSettingsWindow::onVerifyCancelled);
    connect(settings, &CommonSettingsWindow::launcherVersionUpdateButtonClicked, this,
            &OrvaneLauncher::onLauncherVersionRequested);
    connect(settings, &CommonSettingsWindow::gameVersionUpdateButtonClicked, this,
            &OrvaneLauncher::onGameVersionRequested);
    // The installed game's version changes with the status that ends an
    // installation, just after it is announced: queued, the settings read it
    // once it is stored.
    connect(installer.get(), &GameInstaller::gameStatusChange, settings, &CommonSettingsWindow::showVersions,
            Qt::QueuedConnection);

    // Tray icon and menu exist from the start, so that a game started from
    // any state can send the window there.
    createTrayIcon();
    m_notify = [this](const TrayPresentation::Notice &notice) {
        trayIcon->showMessage(notice.title, notice.text,
                              notice.failed ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information);
    };
    connectTray();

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
    // With "隐藏到系统托盘" chosen the close button only hides the window:
    // the menu is the player's way out.
    QAction *quit = menu->addAction(QStringLiteral("退出"));
    trayIcon->setContextMenu(menu);
    connect(open, &QAction::triggered, this, &OrvaneLauncher::onRestore);
    connect(quit, &QAction::triggered, this, &OrvaneLauncher::quitLauncher);
    connect(trayIcon, &QSystemTrayIcon::activated, this, &OrvaneLauncher::onTrayIconActivated);
}

void OrvaneLauncher::setTrayNotifier(TrayNotifier notifier)
{
    m_notify = std::move(notifier);
}

void OrvaneLauncher::connectTray()
{
    m_trayStatus = installer->GetGameStatus();
    trayIcon->setToolTip(TrayPresentation::toolTip(m_trayStatus, m_trayPercent));
    connect(installer.get(), &GameInstaller::gameStatusChange, this, &OrvaneLauncher::onTrayStatusChanged);
    connect(installer.get(), &GameInstaller::downloadProgress, this, [this](qint64 received, qint64 total) {
        if (total > 0)
            setTrayPercent(int(qBound<qint64>(0, received * 100 / total, 100)));
    });
    connect(installer.get(), &GameInstaller::extractProgress, this, &OrvaneLauncher::setTrayPercent);
    connect(installer.get(), &GameInstaller::verifyFinished, this,
            [this](int found, int fixed) { notifyIfHidden(TrayPresentation::repairEnded(found, fixed)); });
}

void OrvaneLauncher::onTrayStatusChanged(GameStatus status)
{
    const GameStatus before = m_trayStatus;
    m_trayStatus = status;
    const auto transfer = [](GameStatus s) { return s == Downloading || s == Updating || s == DownloadPaused; };
    if (transfer(status) && !transfer(before))
        m_trayUpdate = status == Updating || config()->currentGameVersion().toULongLong() > 0;
    // A percentage belongs to one piece of work: a new one starts unknown.
    if (!(transfer(status) && transfer(before)))
        m_trayPercent = -1;
    trayIcon->setToolTip(TrayPresentation::toolTip(status, m_trayPercent));
    notifyIfHidden(TrayPresentation::statusChanged(before, status, m_trayUpdate));
}

void OrvaneLauncher::setTrayPercent(int percent)
{
    if (percent == m_trayPercent)
        return;
    m_trayPercent = percent;
    trayIcon->setToolTip(TrayPresentation::toolTip(m_trayStatus, m_trayPercent));
}

void OrvaneLauncher::notifyIfHidden(const TrayPresentation::Notice &notice)
{
    // In sight, the window itself shows the outcome.
    if (!notice.show || (isVisible() && !isMinimized()))
        return;
    if (m_notify)
        m_notify(notice);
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
    return m_handlingClick || m_checking || InstallationMove::anyRunning() || controller->repairRunning() ||
           installer->IsVerifyingGameFiles() || StatusPresentation::installationBusy(installer->GetGameStatus());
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
    if (!StatusPresentation::installationBusy(installer->GetGameStatus()) && !installer->IsVerifyingGameFiles() &&
        checkGameUpdate() != Success) {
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
    case LauncherStartup::BeforeStart::Current: break;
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
    // The main button is disabled meanwhile; a click that reaches here
    // anyway is told why nothing happens, never kept for later.
    if (controller->repairRunning() || installer->IsVerifyingGameFiles()) {
        Dialogs::information(kHint, QStringLiteral("正在修复游戏文件，请等待修复完成"));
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
        if (!installer->RequestInstall()) {
            Dialogs::information(kHint, kInstallationBusy);
            break;
        }
        qDebug() << "下载游戏";
        // A download that does not start leaves the button as it was,
        // never "正在下载" without a transfer.
        if (startGameDownload() != Success)
            installer->AbandonDownloadStart();
        break;
    case StatusPresentation::MainAction::PauseDownload: installer->PauseDownload(); break;
    case StatusPresentation::MainAction::StartGame:
        // A version published while the launcher was open is found now, not
        // after the outdated game has been played.
        if (!newerVersionBeforeStart())
            installer->StartGame();
        break;
    case StatusPresentation::MainAction::StartUpdate:
        if (!installer->HasEnoughDiskSpace()) {
            Dialogs::critical(kHint, kNoSpace);
            break;
        }
        // The button may still show an offer that a resumed download has
        // taken over since: refused, never a second download from zero.
        if (!installer->RequestUpdate()) {
            Dialogs::information(kHint, kInstallationBusy);
            break;
        }
        qDebug() << "更新游戏";
        if (startGameUpdate() != Success)
            installer->AbandonDownloadStart();
        break;
    case StatusPresentation::MainAction::None: break;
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
    case StatusPresentation::ControlAction::Pause: installer->PauseDownload(); break;
    case StatusPresentation::ControlAction::Resume: installer->ReStartDownload(); break;
    case StatusPresentation::ControlAction::None: break;
    }
}

void OrvaneLauncher::onChangeInstallDir(QString dir)
{
    // An empty folder is a cancelled dialog: nothing was asked for.
    if (dir.isEmpty() || installer->SetInstallDir(dir))
        return;
    if (InstallationMove::anyRunning()) {
        Dialogs::information(kHint, QStringLiteral("正在迁移游戏，请等待迁移完成"));
        return;
    }
    // A folder gone since it was chosen has no free space to tell.
    const QStorageInfo volume(dir);
    if (!volume.isValid()) {
        Dialogs::critical(kHint, QStringLiteral("所选位置不可用，请重新选择安装位置"));
        return;
    }
    Dialogs::critical(kHint, QStringLiteral("空间不足，安装游戏需要 %1，所选位置只剩 %2，请重新选择安装位置")
                                 .arg(Utils::FormatSize(installer->RequiredDiskSpace(), 2),
                                      Utils::FormatSize(qMax<qint64>(0, volume.bytesAvailable()), 2)));
}

void OrvaneLauncher::onClickCloseButton()
{
    if (LauncherSettings::instance()->closeToTray()) {
        showInTray(true);
        return;
    }
    quitLauncher();
}

void OrvaneLauncher::quitLauncher()
{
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

void OrvaneLauncher::bringToFront()
{
    restoreWindow();
    raise();
    activateWindow();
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
    if (LauncherSettings::instance()->showLauncherOnGameExit())
        restoreWindow();
    recheckGameAfterReturn();
}

void OrvaneLauncher::onGameFailed()
{
    // A crash, an error exit or a failed start always brings the window back,
    // whatever the choice for a normal end: the player sees what happened and
    // can start again.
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

void OrvaneLauncher::mouseReleaseEvent(QMouseEvent *) { }

void OrvaneLauncher::mouseMoveEvent(QMouseEvent *event)
{
    // Only a drag that began with the left button: the offset of any other
    // press is stale and would throw the window's corner under the cursor.
    if (event->buttons() & Qt::LeftButton)
        move(event->globalPos() - dragOffset);
}

} // namespace Orvane
