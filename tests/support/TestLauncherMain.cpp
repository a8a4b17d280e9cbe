// The launcher as whole-program tests run it: the shipped start-up function
// with message boxes recorded instead of shown, and optionally a driver on
// standard input. Test programs copy it into a launcher directory under the
// name of the launcher.
//
//   ORVANE_DIALOG_LOG=FILE      boxes are appended to FILE ("kind\ttitle\ttext")
//                               and answered at once (questions: No)
//   ORVANE_DIALOG_ANSWER=yes    questions are answered Yes
//   ORVANE_WINDOW_DRIVER=1      commands on standard input (see WindowDriver)
//   ORVANE_HOLD_STARTUP=1       with the driver: the shown window waits for
//                               "continue" before the start-up checks run
//   ORVANE_NETWORK_FILE=PATH    the network is up while PATH exists (the test
//                               takes the network away and gives it back)
//   ORVANE_VERSION_CHECK_MS=N   the open launcher checks the versions every
//                               N ms instead of every 30 minutes, and notices
//                               a returning network within a fraction of a second
//   ORVANE_DOWNLOAD_IDLE_MS=N   a package transfer that sends nothing for N ms is
//                               given up and retried (shipped: 30 s)
//   ORVANE_RETRY_PAUSE_MS=N     first pause before a failed transfer, header probe
//                               or file is tried again (shipped: 1 s, doubling)
#include "WindowDriver.h"
#include "downloader/MultithreadedDownloader.h"
#include "installer/GameInstaller.h"
#include "installer/VersionWatch.h"
#include "platform/NetworkStatus.h"
#include "ui/LauncherMain.h"
#include "ui/OrvaneLauncher.h"

#include <QFile>
#include <QFileInfo>
#include <QTextStream>

using namespace Orvane;

namespace {

const char *kindName(Dialogs::Kind kind)
{
    switch (kind) {
    case Dialogs::Kind::Information: return "information";
    case Dialogs::Kind::Warning: return "warning";
    case Dialogs::Kind::Critical: return "critical";
    case Dialogs::Kind::Question: return "question";
    }
    return "";
}

Dialogs::Presenter recordingPresenter(const QString &path, bool answerYes)
{
    return [path, answerYes](const Dialogs::Message &m) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
            QTextStream stream(&file);
            stream.setCodec("UTF-8");
            stream << kindName(m.kind) << '\t' << m.title << '\t' << m.text << '\n';
        }
        return m.kind == Dialogs::Kind::Question ? answerYes : true;
    };
}

} // namespace

int main(int argc, char *argv[])
{
    LauncherMain::Options options;
    const QString dialogLog = qEnvironmentVariable("ORVANE_DIALOG_LOG");
    const bool answerYes = qEnvironmentVariable("ORVANE_DIALOG_ANSWER") == QLatin1String("yes");
    // Without a file the boxes still must not wait for a player who is not there.
    options.presenter = recordingPresenter(dialogLog.isEmpty() ? QStringLiteral("/dev/null") : dialogLog, answerYes);
    const QString networkFile = qEnvironmentVariable("ORVANE_NETWORK_FILE");
    if (!networkFile.isEmpty())
        NetworkStatus::setProbe([networkFile] { return QFileInfo::exists(networkFile); });
    const int versionCheckMs = qEnvironmentVariableIntValue("ORVANE_VERSION_CHECK_MS");
    const int idleMs = qEnvironmentVariableIntValue("ORVANE_DOWNLOAD_IDLE_MS");
    const bool retryPauseGiven = qEnvironmentVariableIsSet("ORVANE_RETRY_PAUSE_MS");
    const int retryPauseMs = qEnvironmentVariableIntValue("ORVANE_RETRY_PAUSE_MS");
    const bool driven = qEnvironmentVariableIntValue("ORVANE_WINDOW_DRIVER") == 1;
    const bool hold = qEnvironmentVariableIntValue("ORVANE_HOLD_STARTUP") == 1;
    options.windowShown = [=](OrvaneLauncher *window) {
        if (versionCheckMs > 0)
            window->versionWatch()->setIntervals(versionCheckMs, 200, 500);
        // Before the start-up checks, which may continue an interrupted download.
        MultithreadedDownloader *downloader = window->gameInstaller()->downloader();
        if (idleMs > 0)
            downloader->setInactivityTimeout(idleMs);
        if (retryPauseGiven)
            downloader->setRetryPause(retryPauseMs);
        if (!driven)
            return;
        auto *driver = new WindowDriver(window, 0, window);
        if (hold)
            driver->holdStartup();
    };
    return LauncherMain::run(argc, argv, options);
}
