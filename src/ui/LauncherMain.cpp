#include "ui/LauncherMain.h"

#include "LauncherReplacer.h"
#include "config/LauncherConfigurator.h"
#include "config/LauncherSettings.h"
#include "installer/GameInstaller.h"
#include "platform/Constants.h"
#include "platform/InstallationLock.h"
#include "platform/LauncherActivation.h"
#include "platform/Platform.h"
#include "platform/SignalQuitter.h"
#include "platform/SingleInstanceGuard.h"
#include "reporting/AppLogHandler.h"
#include "reporting/Failure.h"
#include "reporting/FailureReporter.h"
#include "reporting/LauncherTypes.h"
#include "reporting/LocalLogger.h"
#include "ui/LauncherResources.h"
#include "ui/OrvaneLauncher.h"
#include "ui/QtTranslation.h"

#include <QApplication>
#include <QDebug>
#include <QFile>
#include <QIcon>

#include <memory>

namespace Orvane {

namespace {
// The running launcher answers from its event loop, also while a start-up
// check or a box waits; longer than this, it is stuck.
constexpr int kActivationAnswerMs = 3000;
} // namespace

int LauncherMain::run(int argc, char *argv[], const Options &options)
{
    Platform::keepFreedMemoryForReuse();
    QApplication app(argc, argv);
    registerLauncherTypes();
    Dialogs::setPresenter(options.presenter);
    // Before the first box: its buttons are Qt's texts.
    QtTranslation::install(QCoreApplication::applicationDirPath());

    SingleInstanceGuard instanceGuard(kSingleInstanceKey);
    qSetMessagePattern(QStringLiteral("[%{type}] %{time yyyy-MM-dd hh:mm:ss.zzz}  %{function}:%{line} %{message}"));
    switch (instanceGuard.acquire()) {
    case SingleInstanceGuard::AlreadyRunning:
        // The player wants the launcher: the running one comes to the front,
        // also out of the tray. Only when it does not answer is the player
        // told that it runs.
        if (LauncherActivation::askRunningLauncher(kSingleInstanceKey, kActivationAnswerMs))
            return 0;
        Dialogs::warning(QStringLiteral("提示"), QStringLiteral("启动器已启动"));
        return 0;
    case SingleInstanceGuard::CreateFailed: return 0;
    case SingleInstanceGuard::Acquired: break;
    }
    // Another user's launcher on this installation is invisible to the guard
    // above; two on one folder would resume one download into one "temp" and
    // save over each other's configuration.
    InstallationLock installationLock(LauncherConfigurator::instance()->launcherDirectory());
    const InstallationLock::Result installation = installationLock.acquire();
    if (installation == InstallationLock::InUse) {
        Dialogs::warning(QStringLiteral("提示"), QStringLiteral("启动器正在被其他用户使用"));
        return 0;
    }

    // Only after the single-instance check: a second launcher must not wipe
    // the log of the one that runs.
    QFile::remove(QCoreApplication::applicationDirPath() + QLatin1Char('/') + kApplicationLogName);
    qInstallMessageHandler(appLogHandler);
    if (installation == InstallationLock::Unavailable)
        qWarning().noquote() << "no installation lock at" << installationLock.path()
                             << "- the folder takes no new file; another user's launcher is not kept out";

    // A launcher update killed halfway is undone before anything of the folder is
    // used, with the updater's own routine; skipped while an updater holds the folder.
    LauncherReplacer::restoreInterruptedUpdates(QCoreApplication::applicationDirPath());

    LauncherConfigurator *configurator = LauncherConfigurator::instance();
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() > 1 && arguments.at(1) != QLatin1String("-1"))
        configurator->UpdateConfigureJson(arguments);

    if (configurator->load() != Success) {
        LocalLogger::instance()->log(RuntimeError, QStringLiteral("Init Launcher Configurator faild"));
        configurator->waitForPendingSaves();
        return -1;
    }

    qDebug() << "configuration loaded:" << configurator->configurePath() << "launcher version"
             << configurator->currentLauncherVersion();

    ensureLauncherResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/Resource/icon/default_icon.png")));
    QCoreApplication::setApplicationName(kApplicationName);
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));

    // From here a SIGTERM/SIGINT ends the launcher normally, also while the
    // start-up checks run.
    SignalQuitter::install();
    auto window = std::make_unique<OrvaneLauncher>();
    applySettings(LauncherSettings::instance(), window->gameInstaller());
    LauncherActivation activation(kSingleInstanceKey);
    QObject::connect(&activation, &LauncherActivation::activationRequested, window.get(),
                     &OrvaneLauncher::bringToFront);
    activation.listen();
    window->show();
    if (options.windowShown)
        options.windowShown(window.get());

    // Three synchronous checks; the window is visible but not yet
    // interactive while they run. None of their failures ends the launcher.
    const ErrorCode initResult = window->initLauncher();
    if (initResult != Success) {
        FailureReporter::report(
            Failure::of(ServerConfigApplied, initResult, QStringLiteral("Get data from php server error"))
                .tellUser(QStringLiteral("警告"), QStringLiteral("网络异常：无法连接网络及更新程序，请检查网络情况")));
    }
    if (window->checkGameUpdate() != Success) {
        FailureReporter::report(
            Failure::of(GameUpdateCheck, CheckUpdateFailed, QStringLiteral("Check and update game failed")));
    }
    if (window->checkLauncherUpdate() != Success) {
        FailureReporter::report(
            Failure::of(LauncherUpdateCheck, CheckUpdateFailed, QStringLiteral("Check and update launcher failed")));
    }

    window->startStayingCurrent();

    const int result = SignalQuitter::quitRequested() ? 0 : app.exec();
    window.reset();
    configurator->waitForPendingSaves();
    installationLock.release();
    instanceGuard.release();
    return result;
}

void LauncherMain::applySettings(LauncherSettings *settings, GameInstaller *installer)
{
    installer->setSpeedLimit(settings->downloadSpeedLimitBytes());
    QObject::connect(settings, &LauncherSettings::downloadSpeedLimitChanged, installer, &GameInstaller::setSpeedLimit);
}

} // namespace Orvane
