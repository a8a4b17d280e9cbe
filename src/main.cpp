#include "AppLogHandler.h"
#include "Constants.h"
#include "LauncherTypes.h"
#include "MessageBoxPresenter.h"

#include <QApplication>
#include <QFile>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Orvane::registerLauncherTypes();
    Orvane::MessageBoxPresenter::install();
    QFile::remove(QCoreApplication::applicationDirPath() + QLatin1Char('/') + Orvane::kApplicationLogName);
    qInstallMessageHandler(Orvane::appLogHandler);
    return 0;
}
