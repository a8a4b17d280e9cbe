/*
 * Runs the publisher program for a test. publish() runs a blocking "build" step. start() launches
 * the long-running "serve" on port 0 and waits for the URL it writes into a ready file. The fault
 * switches go through curl to the service's control address at that URL. setSilent freezes and
 * thaws the service with SIGSTOP and SIGCONT, and stop() thaws it before ending it. m_error keeps
 * the text of the last failed step, and m_output accumulates everything the service printed.
 */
#include "PublisherProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QtTest>

#include <csignal>

namespace {

// String-literal concatenation with the build-supplied bin folder.
const QString kPublisher = QStringLiteral(ORVANE_BIN_DIR "/orvane-publisher");

QByteArray readAll(const QString &path)
{
    QFile f(path);
    // A missing or unreadable file reads as empty.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

PublisherProcess::PublisherProcess(const QString &contentDir)
    : m_contentDir(contentDir)
{
    // Merged so serviceOutput() carries both stdout and stderr.
    m_service.setProcessChannelMode(QProcess::MergedChannels);
}

PublisherProcess::~PublisherProcess()
{
    stop();
}

bool PublisherProcess::publish(const QStringList &buildArgs)
{
    QProcess build;
    build.setProcessChannelMode(QProcess::MergedChannels);
    build.start(kPublisher,
                QStringList{QStringLiteral("build"), QStringLiteral("--content"), m_contentDir} + buildArgs);
    // Packing with a slow 7-Zip method on a loaded machine takes a while.
    const bool ok =
        build.waitForFinished(300000) && build.exitStatus() == QProcess::NormalExit && build.exitCode() == 0;
    if (!ok)
        m_error = QStringLiteral("build %1 failed: %2")
                      .arg(buildArgs.join(QLatin1Char(' ')), QString::fromUtf8(build.readAll()));
    return ok;
}

bool PublisherProcess::start(const QStringList &serveArgs)
{
    // The ready file sits beside the content folder. It is removed first so a URL from an earlier
    // start is never read.
    const QString readyFile = m_contentDir + QStringLiteral(".url");
    QFile::remove(readyFile);
    // Port 0 lets the service pick a free port; the address it serves on is written into the ready
    // file.
    m_service.start(kPublisher, QStringList{QStringLiteral("serve"), QStringLiteral("--content"), m_contentDir,
                                            QStringLiteral("--port"), QStringLiteral("0"),
                                            QStringLiteral("--ready-file"), readyFile} +
                                    serveArgs);
    const bool ready = QTest::qWaitFor(
        [&]() { return m_service.state() == QProcess::NotRunning || QFileInfo(readyFile).size() > 0; }, 60000);
    // Read even after a failed wait; an empty URL counts as a failure.
    m_url = QString::fromUtf8(readAll(readyFile)).trimmed();
    if (!ready || m_url.isEmpty()) {
        m_error = QStringLiteral("the service did not start: %1").arg(serviceOutput());
        // A service that half-started is not left running.
        stop();
        return false;
    }
    return true;
}

bool PublisherProcess::setSilent(bool silent)
{
    // Only a Running service is signalled; Starting or NotRunning gives false.
    if (m_service.state() != QProcess::Running)
        return false;
    return ::kill(pid_t(m_service.processId()), silent ? SIGSTOP : SIGCONT) == 0;
}

void PublisherProcess::stop()
{
    if (m_service.state() == QProcess::NotRunning)
        return;
    // A stopped process does not act on SIGTERM until it is continued, so it is thawed first.
    setSilent(false);
    m_service.terminate();
    // 15 s to end on SIGTERM, then a kill with 5 s more.
    if (!m_service.waitForFinished(15000)) {
        m_service.kill();
        m_service.waitForFinished(5000);
    }
}

QString PublisherProcess::serviceOutput()
{
    // readAll() drains QProcess's buffer, so output is accumulated to keep the whole history.
    m_output += m_service.readAll();
    return QString::fromUtf8(m_output);
}

bool PublisherProcess::addFault(const QString &fault)
{
    // The fault text is sent as the POST body.
    return control({QStringLiteral("-X"), QStringLiteral("POST"), QStringLiteral("--data"), fault});
}

bool PublisherProcess::clearFaults()
{
    return control({QStringLiteral("-X"), QStringLiteral("DELETE")});
}

bool PublisherProcess::control(const QStringList &curlArguments)
{
    QProcess curl;
    curl.setProcessChannelMode(QProcess::MergedChannels);
    // -f makes an HTTP error a non-zero exit, -sS hides progress but keeps errors, and --noproxy
    // "*" bypasses any proxy. Needs curl on PATH and the URL set by start().
    curl.start(QStringLiteral("curl"), QStringList{QStringLiteral("-sS"), QStringLiteral("-f"),
                                                   QStringLiteral("--noproxy"), QStringLiteral("*")} +
                                           curlArguments + QStringList{m_url + QStringLiteral("/_publisher/faults")});
    const bool ok = curl.waitForFinished(30000) && curl.exitCode() == 0;
    if (!ok)
        m_error =
            QStringLiteral("curl %1: %2").arg(curlArguments.join(QLatin1Char(' ')), QString::fromUtf8(curl.readAll()));
    return ok;
}

QString PublisherProcess::fileListPath(int gameVersion) const
{
    // Content "/x" and version 2 give "/x/cdn/game/v2/filelist.txt".
    return QStringLiteral("%1/cdn/game/v%2/filelist.txt").arg(m_contentDir).arg(gameVersion);
}

QList<QJsonObject> PublisherProcess::reports() const
{
    QList<QJsonObject> reports;
    // One report per non-blank line; a missing file gives no reports.
    const QList<QByteArray> lines = readAll(m_contentDir + QStringLiteral("/logs/reports.jsonl")).split('\n');
    for (const QByteArray &line : lines) {
        if (!line.trimmed().isEmpty())
            reports << QJsonDocument::fromJson(line).object();
    }
    return reports;
}
