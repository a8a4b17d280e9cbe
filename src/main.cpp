#include "AppLogHandler.h"
#include "Constants.h"
#include "Dialogs.h"
#include "LauncherConfigurator.h"
#include "LauncherTypes.h"
#include "LocalLogger.h"
#include "MessageBoxPresenter.h"
#include "SingleInstanceGuard.h"
#include "SignalQuitter.h"
#include "ui/LauncherResources.h"

#include <QApplication>
#include <QDebug>
#include <QFile>
#include <QIcon>

using namespace Orvane;

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    registerLauncherTypes();
    MessageBoxPresenter::install();

    SingleInstanceGuard instanceGuard(kSingleInstanceKey);
    qSetMessagePattern(QStringLiteral("[%{type}] %{time yyyy-MM-dd hh:mm:ss.zzz}  %{function}:%{line} %{message}"));
    switch (instanceGuard.acquire()) {
    case SingleInstanceGuard::AlreadyRunning:
        Dialogs::warning(QStringLiteral("提示"), QStringLiteral("启动器已启动"));
        return 0;
    case SingleInstanceGuard::CreateFailed:
        return 0;
    case SingleInstanceGuard::Acquired:
        break;
    }

    QFile::remove(QCoreApplication::applicationDirPath() + QLatin1Char('/') + kApplicationLogName);
    qInstallMessageHandler(appLogHandler);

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

    // The main window and its start-up checks are not part of this build yet:
    // the launcher stays resident (holding its single-instance token) until it
    // is asked to quit.
    SignalQuitter::install();
    const int result = app.exec();
    configurator->waitForPendingSaves();
    instanceGuard.release();
    return result;
}
