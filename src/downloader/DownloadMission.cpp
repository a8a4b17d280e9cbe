#include "downloader/DownloadMission.h"

#include "Dialogs.h"
#include "downloader/MultithreadedDownloaderWriter.h"

#include <QDebug>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QRegularExpression>

namespace Orvane {

namespace {

// The network error Qt itself reports for an HTTP error status, so that the
// downloader reacts to a status we refuse exactly as it would to Qt's report.
QNetworkReply::NetworkError errorForStatus(int status)
{
    switch (status) {
    case 400: return QNetworkReply::ProtocolInvalidOperationError;
    case 401: return QNetworkReply::AuthenticationRequiredError;
    case 403: return QNetworkReply::ContentAccessDenied;
    case 404: return QNetworkReply::ContentNotFoundError;
    case 405: return QNetworkReply::ContentOperationNotPermittedError;
    case 407: return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409: return QNetworkReply::ContentConflictError;
    case 410: return QNetworkReply::ContentGoneError;
    case 500: return QNetworkReply::InternalServerError;
    case 501: return QNetworkReply::OperationNotImplementedError;
    case 503: return QNetworkReply::ServiceUnavailableError;
    default: break;
    }
    if (status >= 500)
        return QNetworkReply::UnknownServerError;
    // Other 4xx, and any success status that does not fit the request.
    return QNetworkReply::UnknownContentError;
}

struct ContentRange
{
    qint64 first = -1;  // -1 for "bytes */length"
    qint64 length = -1; // -1 for "bytes first-last/*"
};

bool parseContentRange(const QByteArray &header, ContentRange &range)
{
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*bytes\\s+(?:(\\d+)-(\\d+)|\\*)/(\\d+|\\*)\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(header));
    if (!match.hasMatch())
        return false;
    range.first = match.captured(1).isEmpty() ? -1 : match.captured(1).toLongLong();
    range.length = match.captured(3) == QLatin1String("*") ? -1 : match.captured(3).toLongLong();
    return true;
}

int statusOf(const QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

} // namespace

DownloadMission::DownloadMission(QObject *parent)
    : AbstractMission(parent)
{
    m_watchdog.setSingleShot(true);
    connect(&m_watchdog, &QTimer::timeout, this, &DownloadMission::reDownload);
}

DownloadMission::~DownloadMission()
{
    if (state() == Running)
        stop();
}

void DownloadMission::setManager(QNetworkAccessManager *manager)
{
    m_manager = manager;
}

void DownloadMission::setWriter(MultithreadedDownloaderWriter *writer)
{
    if (m_writer)
        disconnect(m_writer, nullptr, this, nullptr);
    m_writer = writer;
    // Reading stops while the writer's queue is full; this resumes it.
    if (m_writer)
        connect(m_writer, &MultithreadedDownloaderWriter::queueDrained, this, &DownloadMission::writeData);
}

void DownloadMission::setRange(qint64 startPos, qint64 endPos)
{
    if (state() != Stopped)
        return;
    m_startPos = startPos;
    m_endPos = endPos;
}

qint64 DownloadMission::startPos() const
{
    return m_startPos;
}

qint64 DownloadMission::endPos() const
{
    return m_endPos;
}

qint64 DownloadMission::bytesReceived() const
{
    return m_bytesReceived;
}

void DownloadMission::setInactivityTimeout(int ms)
{
    m_inactivityTimeout = ms;
}

int DownloadMission::inactivityTimeout() const
{
    return m_inactivityTimeout;
}

void DownloadMission::setReadBufferSize(qint64 size)
{
    m_readBufferSize = size;
    if (m_reply)
        m_reply->setReadBufferSize(size);
}

QString DownloadMission::errorString() const
{
    return m_errorString;
}

ErrorCode DownloadMission::start()
{
    if (state() == Running) {
        qDebug() << "DownloadMission： 任务没有被停止或关闭";
        return NotAvailable;
    }
    if (!m_manager || !m_writer)
        return NotAvailable;
    // Without a range the body always begins with the file's first byte, so a
    // restart writes from the start of the file again.
    if (!isRanged())
        m_bytesReceived = 0;

    setFinished(false);
    setState(Running);
    m_watchdog.start(m_inactivityTimeout);

    if (isRanged() && requestedStart() > m_endPos) {
        // Everything was received before the connection failed; a request for
        // an empty range would be invalid.
        QMetaObject::invokeMethod(this, [this] { completeWithoutTransfer(); }, Qt::QueuedConnection);
        return Success;
    }

    QNetworkRequest request(m_url);
    if (isRanged()) {
        request.setRawHeader("Range",
                             QStringLiteral("bytes=%1-%2").arg(requestedStart()).arg(m_endPos).toLatin1());
    }
    // Redirects are followed by the network layer (never from https to http).
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    m_reply = m_manager->get(request);
    m_reply->setReadBufferSize(m_readBufferSize);
    m_replyAccepted = false;
    m_replyComplete = false;
    m_replyBytesRead = 0;
    connect(m_reply, &QNetworkReply::finished, this, &DownloadMission::on_finished);
    connect(m_reply, &QNetworkReply::errorOccurred, this, &DownloadMission::on_errorOccurred);
    connect(m_reply, &QNetworkReply::readyRead, this, &DownloadMission::writeData);
    connect(m_reply, &QNetworkReply::redirected, this, &DownloadMission::on_redirected);
    return Success;
}

ErrorCode DownloadMission::pause()
{
    m_watchdog.stop();
    if (state() != Running)
        return Success;
    setState(Paused);
    releaseReply();
    return Success;
}

ErrorCode DownloadMission::stop()
{
    qDebug() << "DownloadMission::stop()";
    m_watchdog.stop();
    if (state() != Running)
        return Success;
    setState(Stopped);
    releaseReply();
    m_startPos = -1;
    m_endPos = -1;
    m_bytesReceived = 0;
    return Success;
}

void DownloadMission::on_finished()
{
    m_watchdog.stop();
    if (!m_reply)
        return;
    if (!acceptReplyOnce())
        return;
    m_replyComplete = true;
    drainCompleteReply();
}

void DownloadMission::on_errorOccurred(QNetworkReply::NetworkError code)
{
    restartWatchdog();
    if (code == QNetworkReply::OperationCanceledError)
        return;
    if (m_reply && !m_replyAccepted && isRangeExhausted()) {
        completeWithoutTransfer();
        return;
    }
    m_errorString = m_reply ? m_reply->errorString() : QString();
    reportError(code);
}

void DownloadMission::reDownload()
{
    m_watchdog.stop();
    pause();
    start();
}

void DownloadMission::retryDownload()
{
    if (m_retryCount < m_maxRetryCount) {
        ++m_retryCount;
        reDownload();
        return;
    }
    Dialogs::critical(QStringLiteral("警告"),
                      QStringLiteral("网络连接失败，已达到最大重试次数，请稍后重试或检查网络连接。"));
    stop();
}

void DownloadMission::on_redirected(const QUrl &newUrl)
{
    qDebug() << "Redirected to:" << newUrl;
}

void DownloadMission::writeData()
{
    if (!m_reply || state() != Running)
        return;
    if (m_replyComplete) {
        drainCompleteReply();
        return;
    }
    if (!acceptReplyOnce())
        return;
    readAvailable();
}

bool DownloadMission::isRanged() const
{
    return m_startPos >= 0 && m_endPos >= 0;
}

qint64 DownloadMission::requestedStart() const
{
    return (isRanged() ? m_startPos : 0) + m_bytesReceived;
}

bool DownloadMission::isRangeExhausted() const
{
    // "416 bytes */length" for a resumed range that already reaches the end of
    // the file: the last range ends at the length, one past the last byte.
    ContentRange range;
    return isRanged() && m_bytesReceived > 0 && statusOf(m_reply) == 416
           && parseContentRange(m_reply->rawHeader("Content-Range"), range) && range.length >= 0
           && requestedStart() >= range.length;
}

QNetworkReply::NetworkError DownloadMission::replyProblem() const
{
    const int status = statusOf(m_reply);
    if (!isRanged())
        return status == 200 ? QNetworkReply::NoError : errorForStatus(status);
    if (status != 206)
        return errorForStatus(status);
    ContentRange range;
    if (!parseContentRange(m_reply->rawHeader("Content-Range"), range) || range.first != requestedStart())
        return QNetworkReply::UnknownContentError;
    return QNetworkReply::NoError;
}

bool DownloadMission::acceptReplyOnce()
{
    if (m_replyAccepted)
        return true;
    // Judged on its first bytes or at its end. Before that (a wake-up from the
    // writer, or a redirect the network layer is still following) there is
    // nothing to judge yet.
    if (!m_reply->isFinished()) {
        const int status = statusOf(m_reply);
        if (m_reply->bytesAvailable() == 0 || status == 0 || (status >= 300 && status < 400))
            return false;
    }
    if (isRangeExhausted()) {
        completeWithoutTransfer();
        return false;
    }
    const QNetworkReply::NetworkError problem = replyProblem();
    if (problem != QNetworkReply::NoError) {
        m_errorString = QStringLiteral("unexpected HTTP status %1 for %2")
                            .arg(statusOf(m_reply))
                            .arg(isRanged() ? QStringLiteral("a ranged request") : QStringLiteral("the whole file"));
        reportError(problem);
        return false;
    }
    m_replyAccepted = true;
    return true;
}

bool DownloadMission::readAvailable()
{
    if (!m_writer->hasRoom()) {
        // Our own wait for the disk is not silence of the connection.
        m_watchdog.stop();
        return false;
    }
    QByteArray data = m_reply->readAll();
    m_replyBytesRead += data.size();
    if (isRanged()) {
        // A server that sends more than asked must not overwrite the next range.
        const qint64 room = m_endPos - requestedStart() + 1;
        if (data.size() > room)
            data.truncate(int(qMax<qint64>(0, room)));
    }
    if (!data.isEmpty()) {
        m_writer->write(data, requestedStart());
        m_bytesReceived += data.size();
    }
    // Silence counts from the last chunk, or from the moment we read again
    // after waiting for the writer.
    if (!m_replyComplete && state() == Running && (!data.isEmpty() || !m_watchdog.isActive()))
        restartWatchdog();
    return true;
}

void DownloadMission::drainCompleteReply()
{
    // The last bytes of a finished reply obey the writer's limit as well: the
    // mission completes once they have all been handed over.
    while (m_reply && m_reply->bytesAvailable() > 0) {
        if (!readAvailable())
            return;
    }
    if (m_reply && isShortReply()) {
        // The network layer may end a reply quietly after the connection
        // dropped mid-body (it resends the request and drops the answer). That
        // is a dropped connection, not a completed range.
        m_errorString = QStringLiteral("reply ended after %1 of %2 bytes")
                            .arg(m_replyBytesRead)
                            .arg(m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong());
        reportError(QNetworkReply::RemoteHostClosedError);
        return;
    }
    finishTransfer();
}

bool DownloadMission::isShortReply() const
{
    bool known = false;
    const qint64 length = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    return known && m_replyBytesRead < length;
}

void DownloadMission::reportError(QNetworkReply::NetworkError code)
{
    if (m_reply)
        m_reply->disconnect(this);
    pause();
    emit replyError(code);
    qDebug() << " 下载任务报错：" << QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(code);
}

void DownloadMission::completeWithoutTransfer()
{
    if (state() != Running)
        return;
    m_watchdog.stop();
    finishTransfer();
}

void DownloadMission::finishTransfer()
{
    releaseReply();
    if (state() != Running)
        return;
    setState(Stopped);
    setFinished(true);
}

void DownloadMission::releaseReply()
{
    if (!m_reply)
        return;
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    // Our own abort must not come back as an error or a completion.
    reply->disconnect(this);
    // A reply that failed is ending by itself; aborting it would report a
    // second error.
    if (reply->isRunning() && reply->error() == QNetworkReply::NoError)
        reply->abort();
    reply->deleteLater();
}

void DownloadMission::restartWatchdog()
{
    m_watchdog.stop();
    m_watchdog.start(m_inactivityTimeout);
}

} // namespace Orvane
