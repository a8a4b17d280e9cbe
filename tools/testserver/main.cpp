// orvane-testserver --dir D [--port N]
// Serves a folder on 127.0.0.1 (HEAD, single byte ranges) until SIGINT or SIGTERM.

#include "TestHttpServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>

#include <csignal>

// Serves a folder as a test HTTP site from the command line. It parses --dir and --port and exits
// with 2 when the folder is missing or the port is not a number in 0..65535; the range is checked
// before the cast to quint16, so 70000 is refused instead of becoming 4464. It exits with 1 when
// the socket cannot be bound. The folder is mapped to the URL root, and the absolute path and base
// URL go to stdout. The main thread then waits in sigwait() for SIGINT or SIGTERM, stops the
// server and returns 0. Qt's event loop is never entered.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvane-testserver"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Serves a folder over HTTP on 127.0.0.1 for manual tests."));
    parser.addHelpOption();
    const QCommandLineOption dirOption(QStringLiteral("dir"), QStringLiteral("Folder to serve."), QStringLiteral("D"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port (default: a free one)."),
                                        QStringLiteral("N"), QStringLiteral("0"));
    parser.addOption(dirOption);
    parser.addOption(portOption);
    parser.process(app);

    QTextStream err(stderr);
    const QString dir = parser.value(dirOption);
    if (dir.isEmpty() || !QFileInfo(dir).isDir()) {
        err << "orvane-testserver: --dir must name an existing folder\n";
        return 2;
    }
    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535) {
        err << "orvane-testserver: --port must be 0..65535\n";
        return 2;
    }

    // Blocked before the server starts so its threads inherit the mask and the
    // stopSignals reach sigwait() below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    OrvaneTest::TestHttpServer server;
    server.serveDirectory(QStringLiteral("/"), dir);
    if (!server.start(static_cast<quint16>(port))) {
        err << "orvane-testserver: cannot listen on 127.0.0.1:" << port << "\n";
        return 1;
    }
    QTextStream(stdout) << "Serving " << QFileInfo(dir).absoluteFilePath() << " at " << server.baseUrl() << "/"
                        << Qt::endl;

    int received = 0;
    sigwait(&stopSignals, &received);
    server.stop();
    return 0;
}
