/*
 * Runs the updater window with logging installed first, and returns without the event loop if the
 * updater is already done.
 */
#include <QApplication>
#include <QCoreApplication>

#include "SelfUpdater.h"
#include "UpdaterLog.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    UpdaterLog::install();
    SelfUpdater updater(QCoreApplication::arguments());
    updater.show();
    updater.requestVersionInfo();
    if (updater.isDone())
        return 0;
    return app.exec();
}
