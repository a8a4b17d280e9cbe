/*
 * Runs nginx as a child process that serves a content folder's cdn subfolder on the loopback
 * address, as an alternative to the built-in server. start() finds the binary, picks a port,
 * writes a generated configuration into the state folder and launches nginx with that folder as
 * its prefix, then probes the port until it accepts connections. configuration() keeps the pid,
 * lock, logs and temporary paths inside the state folder. stop(), which the destructor also runs,
 * terminates the process and escalates to a kill after five seconds.
 */
#include "NginxCdn.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <unistd.h>

namespace OrvanePublisher {

NginxCdn::NginxCdn() = default;

NginxCdn::~NginxCdn()
{
    stop();
}

// Looks in PATH first, then in the sbin folders, which an ordinary user's PATH often lacks.
QString NginxCdn::findProgram()
{
    const QString inPath = QStandardPaths::findExecutable(QStringLiteral("nginx"));
    if (!inPath.isEmpty())
        return inPath;
    return QStandardPaths::findExecutable(QStringLiteral("nginx"),
                                          {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
}

QByteArray NginxCdn::configuration(const QString &contentRoot, const QString &stateDir, quint16 port)
{
    const QString root = QDir(contentRoot).absolutePath();
    const QString state = QDir(stateDir).absolutePath();
    QString conf;
    conf += QStringLiteral("daemon off;\nworker_processes 1;\n");
    // Run as root (this machine's test runs), the workers would drop to
    // "nobody" and might not read the content; keep them as the owner.
    if (geteuid() == 0)
        conf += QStringLiteral("user root;\n");
    // Each path that nginx would otherwise take from its built-in defaults points into the state
    // folder, so the process writes nowhere else.
    conf += QStringLiteral("pid %1/nginx.pid;\nlock_file %1/nginx.lock;\nerror_log %1/error.log warn;\n").arg(state);
    conf += QStringLiteral("events { worker_connections 512; }\nhttp {\n");
    conf += QStringLiteral("  access_log %1/access.log;\n").arg(state);
    // Each kind gets its own folder, e.g. <state>/tmp/proxy; start() creates <state>/tmp before
    // launching.
    for (const char *kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        conf += QStringLiteral("  %1_temp_path %2/tmp/%1;\n").arg(QLatin1String(kind), state);
    conf += QStringLiteral("  types { application/json json; text/html html; text/plain txt; }\n"
                           "  default_type application/octet-stream;\n"
                           "  sendfile on;\n  tcp_nopush on;\n"
                           "  server {\n"
                           "    listen 127.0.0.1:%1;\n"
                           "    root %2;\n"
                           "    location /cdn/ { }\n"
                           "    location / { return 404; }\n"
                           "  }\n}\n")
                .arg(port)
                .arg(root);
    return conf.toUtf8();
}

bool NginxCdn::start(const QString &contentRoot, const QString &stateDir, quint16 port, QString *error)
{
    const QString program = findProgram();
    if (program.isEmpty()) {
        *error = QStringLiteral("nginx not found (install nginx-light)");
        return false;
    }
    // Port 0 means pick one now: the chosen number is written into the configuration, and
    // baseUrl() reports it.
    m_port = port ? port : freePort();
    const QString confPath = QDir(stateDir).absoluteFilePath(QStringLiteral("nginx.conf"));
    QDir().mkpath(stateDir + QStringLiteral("/tmp"));
    QFile conf(confPath);
    // Fails without starting anything when the file cannot be opened or written.
    if (!conf.open(QIODevice::WriteOnly) || conf.write(configuration(contentRoot, stateDir, m_port)) < 0) {
        *error = QStringLiteral("cannot write %1").arg(confPath);
        return false;
    }
    conf.close();
    m_process.setProgram(program);
    // -e: errors before the configuration is read go to our folder too, not to
    // the system's log folder.
    m_process.setArguments({QStringLiteral("-p"), QDir(stateDir).absolutePath() + QLatin1Char('/'),
                            QStringLiteral("-e"), QDir(stateDir).absoluteFilePath(QStringLiteral("error.log")),
                            QStringLiteral("-c"), confPath});
    // Merged channels let the error message below include nginx's own startup output.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start();
    // waitForStarted only confirms that the process launched; the TCP probe confirms that nginx
    // read the configuration and bound the port. On either failure the process is stopped, so no
    // half-started nginx remains.
    if (!m_process.waitForStarted() || !waitUntilListening(5000)) {
        *error = QStringLiteral("nginx did not start: %1 %2")
                     .arg(m_process.errorString(), QString::fromLocal8Bit(m_process.readAll()).trimmed());
        stop();
        return false;
    }
    return true;
}

void NginxCdn::stop()
{
    // Returns at once when no process runs, so calling stop twice, or before start, does nothing.
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate(); // SIGTERM: nginx's fast shutdown, workers included
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

QString NginxCdn::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

bool NginxCdn::waitUntilListening(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // Each round returns false at once if nginx has exited (e.g. on a bad configuration),
    // otherwise tries to connect for up to 200 ms and then sleeps 50 ms.
    while (timer.elapsed() < timeoutMs) {
        if (m_process.state() == QProcess::NotRunning)
            return false;
        QTcpSocket probe;
        probe.connectToHost(QStringLiteral("127.0.0.1"), m_port);
        if (probe.waitForConnected(200))
            return true;
        QThread::msleep(50);
    }
    return false;
}

quint16 NginxCdn::freePort()
{
    // Listening on port 0 makes the system choose a free port; the server closes when it leaves
    // scope, and the number is handed on for nginx to bind.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

} // namespace OrvanePublisher
