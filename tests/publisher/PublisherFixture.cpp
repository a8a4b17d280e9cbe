/*
 * Supports the publisher tests: it writes a few fake launcher files into a temporary directory,
 * builds content from them, starts a PublisherService on that content, and sends blocking HTTP
 * requests through its own QNetworkAccessManager. buildContent has to run before startService,
 * because both use contentDir. url, and with it signedConfigUrl, dereferences m_service, so it
 * needs a service that started. When a step fails, its message is kept in m_error, where lastError
 * returns it.
 */
#include "PublisherFixture.h"
#include "reportprotocol/SignedQuery.h"

#include "ContentLayout.h"
#include "platform/Utils.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QProcess>
#include <QTimer>

using namespace OrvanePublisher;

namespace {
// This is the upper bound for each fetch. A reply that is still unfinished after 15 s is aborted
// and reported as TimeoutError.
constexpr int kRequestTimeoutMs = 15000;
}

PublisherFixture::PublisherFixture()
{
    // Loopback only: a proxy from the environment must not see these requests.
    m_network.setProxy(QNetworkProxy::NoProxy);
}

bool PublisherFixture::buildContent(const std::function<void(BuildOptions &)> &adjust)
{
    const QString launcherSource = tempPath(QStringLiteral("launcher-source"));
    QDir().mkpath(launcherSource);
    // Each of the four files holds "content of <name>\n". The results of open and write are not
    // checked.
    for (const char *name : {"OrvaneLauncher", "SelfUpdater", "configure.dll", "OrvaneLauncher.log"}) {
        QFile file(launcherSource + QLatin1Char('/') + QLatin1String(name));
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray("content of ") + name + '\n');
    }
    BuildOptions options;
    options.contentDir = contentDir();
    // The content has 96 KiB volumes over 256 KiB of game data. adjust runs afterwards and may
    // override any of these options before the build.
    options.volumeBytes = 96 * 1024;
    options.gameDataBytes = 256 * 1024;
    options.launcherDir = launcherSource;
    if (adjust)
        adjust(options);
    ContentBuilder builder(options);
    if (builder.build())
        return true;
    m_error = builder.error();
    return false;
}

bool PublisherFixture::startService(const std::function<void(ServiceOptions &)> &adjust)
{
    ServiceOptions options;
    options.contentDir = contentDir();
    if (adjust)
        adjust(options);
    m_service = std::make_unique<PublisherService>(options);
    // If start fails, the service is dropped, so service() returns null and m_error holds the
    // reason.
    if (m_service->start(&m_error))
        return true;
    m_service.reset();
    return false;
}

void PublisherFixture::stopService()
{
    m_service.reset();
}

QString PublisherFixture::contentDir() const
{
    return tempPath(QStringLiteral("content"));
}

QString PublisherFixture::tempPath(const QString &name) const
{
    return m_dir.filePath(name);
}

QString PublisherFixture::url(const QString &path) const
{
    return m_service->baseUrl() + path;
}

HttpAnswer PublisherFixture::fetch(const QUrl &url, const QByteArray &verb,
                                   const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &body)
{
    QNetworkRequest request(url);
    for (const auto &header : headers)
        request.setRawHeader(header.first, header.second);
    // A custom "HEAD" would make Qt wait for the body that Content-Length
    // announces; only Qt's own HEAD knows that none follows.
    QNetworkReply *reply = verb == "HEAD" ? m_network.head(request) : m_network.sendCustomRequest(request, verb, body);
    // The local loop ends either when the reply finishes or when the single-shot time-out fires,
    // whichever comes first.
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(kRequestTimeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    HttpAnswer answer;
    // After a time-out the reply is aborted, but status, body and headers are still read from it,
    // holding whatever had arrived.
    if (!reply->isFinished()) {
        reply->abort();
        answer.error = QNetworkReply::TimeoutError;
    } else {
        answer.error = reply->error();
    }
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    for (const auto &pair : reply->rawHeaderPairs())
        answer.headers.insert(pair.first.toLower(), pair.second);
    // The reply is freed only once an event loop next handles deferred deletes.
    reply->deleteLater();
    return answer;
}

QJsonObject PublisherFixture::fetchJson(const QUrl &url)
{
    // A body that is not JSON, or is not a JSON object, gives an empty QJsonObject.
    return QJsonDocument::fromJson(fetch(url).body).object();
}

QUrl PublisherFixture::signedConfigUrl() const
{
    QMap<QString, QString> parameters;
    parameters.insert(QStringLiteral("pf_id"), QStringLiteral("3"));
    parameters.insert(QStringLiteral("channel_id"), QStringLiteral("7"));
    return Orvane::SignedQuery::signedUrl(QUrl(url(ContentLayout::configPath())), parameters);
}

QByteArray PublisherFixture::fileBytes(const QString &path)
{
    QFile file(path);
    // The open is not checked, so a missing file yields an empty QByteArray.
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

QByteArray PublisherFixture::curl(const QStringList &arguments, int *exitCode)
{
    QProcess process;
    process.start(QStringLiteral("curl"),
                  QStringList{QStringLiteral("-s"), QStringLiteral("--noproxy"), QStringLiteral("*")} + arguments);
    process.waitForFinished(30000);
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return process.readAllStandardOutput();
}
