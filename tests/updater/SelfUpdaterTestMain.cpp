// The updater as its tests of silent servers run it: the shipped program with
// shorter waits, so that four silent version requests or three silent
// transfers cost seconds, not minutes. Each shipped value keeps a case of
// its own that runs the real program in real time.
//
//   ORVANE_UPDATER_VERSION_MS=N   each attempt at the version document: N ms
//   ORVANE_UPDATER_IDLE_MS=N      a package transfer silent for N ms is retried
#include <QApplication>
#include <QCoreApplication>

#include "SelfUpdater.h"
#include "UpdaterLog.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    UpdaterLog::install();
    SelfUpdater::Timeouts timeouts;
    if (const int ms = qEnvironmentVariableIntValue("ORVANE_UPDATER_VERSION_MS"); ms > 0)
        timeouts.versionRequestMs = ms;
    if (const int ms = qEnvironmentVariableIntValue("ORVANE_UPDATER_IDLE_MS"); ms > 0)
        timeouts.packageIdleMs = ms;
    SelfUpdater updater(QCoreApplication::arguments(), timeouts);
    updater.show();
    updater.requestVersionInfo();
    if (updater.isDone())
        return 0;
    return app.exec();
}
