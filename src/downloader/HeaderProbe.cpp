#include "downloader/HeaderProbe.h"

#include <QDebug>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace Orvane {

HeaderProbe::HeaderProbe(QNetworkAccessManager *manager)
    : m_manager(manager)
{
}

void HeaderProbe::setTimeout(int ms)
{
    m_timeout = ms;
}

int HeaderProbe::timeout() const
{
    return m_timeout;
}

void HeaderProbe::probeAhead(const QUrl &url)
{
    if (m_ahead)
        return;
    m_aheadUrl = url;
    m_ahead = headReply(url);
}

QNetworkReply *HeaderProbe::takeProbeAhead(const QUrl &url)
{
    QNetworkReply *reply = m_ahead;
    m_ahead = nullptr;
    if (reply && m_aheadUrl == url)
        return reply;
    // A probe for another file (the queue changed meanwhile) is of no use.
    if (reply) {
        reply->abort();
        reply->deleteLater();
    }
    return nullptr;
}

HeaderProbe::Result HeaderProbe::probe(const QUrl &url)
{
    QNetworkReply *reply = takeProbeAhead(url);
    if (!reply)
        reply = headReply(url);
    const bool answered = waitForReply(reply, m_timeout);
    reply->deleteLater();
    if (!answered) {
        qDebug() << "header probe timed out after" << m_timeout << "ms:" << url;
        Result result;
        result.problem = QStringLiteral("no answer to the header probe within %1 ms").arg(m_timeout);
        return result;
    }
    return readHeaders(reply);
}

HeaderProbe::Result HeaderProbe::readHeaders(QNetworkReply *reply)
{
    Result result;
    bool lengthOk = false;
    if (reply->hasRawHeader("Content-Length"))
        result.length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&lengthOk);

    // The name only decides whether the probe succeeds; the file is always
    // written to the task's path. A Content-Disposition without "filename="
    // names nothing, so the final URL is asked instead.
    QString name;
    const QByteArray disposition = reply->rawHeader("Content-Disposition");
    const int nameAt = disposition.indexOf("filename=");
    if (nameAt >= 0)
        name = QString::fromUtf8(disposition.mid(nameAt + int(qstrlen("filename="))));
    else
        name = reply->url().fileName(QUrl::FullyDecoded);

    result.acceptRanges = reply->rawHeader("Accept-Ranges") == "bytes";

    // Headers of an error page describe the page, not the file.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool statusOk = status >= 200 && status < 300;
    result.ok = !name.isEmpty() && lengthOk && result.length > 0 && statusOk;
    if (!result.ok) {
        result.problem = QStringLiteral("header probe: HTTP %1, Content-Length %2, name \"%3\"")
                             .arg(status)
                             .arg(lengthOk ? QString::number(result.length) : QStringLiteral("missing"))
                             .arg(name);
    }
    return result;
}

QNetworkReply *HeaderProbe::headReply(const QUrl &url)
{
    QNetworkRequest request(url);
    // Redirects are followed by the network layer (never from https to http).
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // The length of the body as stored, the one the transfers ask for and check.
    request.setRawHeader("Accept-Encoding", "identity");
    // Package downloads never go through a proxy.
    m_manager->setProxy(QNetworkProxy::NoProxy);
    return m_manager->head(request);
}

bool HeaderProbe::waitForReply(QNetworkReply *reply, int timeoutMs)
{
    if (reply->isFinished())
        return true;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(timeoutMs);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (reply->isFinished())
        return true;
    reply->disconnect(&loop);
    reply->abort();
    return false;
}

} // namespace Orvane
