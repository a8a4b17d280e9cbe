#include "downloader/DownloadMission.h"

#include "downloader/DownloadThrottle.h"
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
    qint64 first = -1; // -1 for "bytes */length"
    qint64 last = -1;
    qint64 length = -1; // -1 for "bytes first-last/*"
};

bool parseContentRange(const QByteArray &header, ContentRange &range)
{
    static const QRegularExpression pattern(QStringLiteral("^\\s*bytes\\s+(?:(\\d+)-(\\d+)|\\*)/(\\d+|\\*)\\s*$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(header));
    if (!match.hasMatch())
        return false;
    range.first = match.captured(1).isEmpty() ? -1 : match.captured(1).toLongLong();
    range.last = match.captured(2).isEmpty() ? -1 : match.captured(2).toLongLong();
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
    connect(&m_watchdog, &QTimer::timeout, this, &DownloadMission::onSilence);
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &DownloadMission::retryDownload);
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
    // A new range starts empty (a connection reused for the next piece).
    m_bytesReceived = 0;
    m_furthest = 0;
    m_retryCount = 0;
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

void DownloadMission::setRetryPause(int ms)
{
    m_retryPause = qMax(0, ms);
}

void DownloadMission::resetRetries()
{
    m_retryCount = 0;
    m_lastError = QNetworkReply::NoError;
}

void DownloadMission::setThrottle(DownloadThrottle *throttle)
{
    if (m_throttle)
        disconnect(m_throttle, nullptr, this, nullptr);
    m_throttle = throttle;
    // Reading stops while the speed limit's bucket is empty; this resumes it.
    if (m_throttle)
        connect(m_throttle, &DownloadThrottle::refilled, this, &DownloadMission::writeData);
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

    setFinished(false);
    setState(Running);
    sendRequest();
    return Success;
}

void DownloadMission::sendRequest()
{
    m_retryTimer.stop();
    // Without a range the body always begins with the file's first byte, so a
    // restart writes from the start of the file again.
    if (!isRanged())
        m_bytesReceived = 0;
    m_watchdog.start(m_inactivityTimeout);

    if (isRanged() && requestedStart() > rangeLast()) {
        // Everything was received before the connection failed; a request for
        // an empty range would be invalid.
        QMetaObject::invokeMethod(
            this, [this] { completeWithoutTransfer(); }, Qt::QueuedConnection);
        return;
    }

    QNetworkRequest request(m_url);
    if (isRanged()) {
        request.setRawHeader("Range", QStringLiteral("bytes=%1-%2").arg(requestedStart()).arg(m_endPos).toLatin1());
    }
    // The body as the server stores it: its length is checked against the
    // file's, and a compressed one would be inflated by Qt beyond any check.
    request.setRawHeader("Accept-Encoding", "identity");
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
}

ErrorCode DownloadMission::pause()
{
    m_watchdog.stop();
    m_retryTimer.stop();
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
    m_retryTimer.stop();
    if (state() != Running)
        return Success;
    setState(Stopped);
    releaseReply();
    m_startPos = -1;
    m_endPos = -1;
    m_bytesReceived = 0;
    m_furthest = 0;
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
    fail(code);
}

void DownloadMission::onSilence()
{
    // Silence is a failure the retries count, as a cut connection is: a CDN
    // that stops sending for good must end in a paused download the player
    // is told about, not in a connection replaced every 30 seconds forever
    // while the window shows no progress. A server that sends something after
    // each restart earns its retries back (writeData) and is never given up.
    m_errorString = QStringLiteral("no data for %1 ms").arg(m_inactivityTimeout);
    fail(QNetworkReply::TimeoutError);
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
        if (state() == Running) {
            // After a failure the reply is gone already: ask again from the
            // position reached.
            releaseReply();
            sendRequest();
        } else {
            reDownload();
        }
        return;
    }
    // Out of retries: the downloader decides what follows, as for any error.
    if (m_lastError == QNetworkReply::NoError) {
        m_lastError = QNetworkReply::TimeoutError;
        m_errorString = QStringLiteral("no answer after %1 retries").arg(m_maxRetryCount);
    }
    reportError(m_lastError);
}

void DownloadMission::fail(QNetworkReply::NetworkError code)
{
    m_lastError = code;
    if (!isTransient(code) || m_retryCount >= m_maxRetryCount) {
        reportError(code);
        return;
    }
    // The way mature download tools treat a flaky connection: ask again from
    // the position reached after a pause that grows with each attempt.
    releaseReply();
    m_watchdog.stop();
    const int pause = m_retryPause << qMin(m_retryCount, 10);
    qDebug() << "DownloadMission: retry" << m_retryCount + 1 << "of" << m_maxRetryCount << "in" << pause << "ms after"
             << QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(code) << m_errorString;
    m_retryTimer.start(pause);
}

bool DownloadMission::isTransient(QNetworkReply::NetworkError code)
{
    switch (code) {
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError: return true;
    default: return false;
    }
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
    // Also with nothing available: a wake-up from the writer rearms the
    // watchdog. More than a buffer's worth is read in one go; a read that
    // has to wait, or makes no progress, ends the loop.
    qint64 before = 0;
    do {
        before = m_replyBytesRead;
        if (!readAvailable())
            return;
    } while (m_reply && state() == Running && m_replyBytesRead > before && m_reply->bytesAvailable() > 0);
}

qint64 DownloadMission::rangeLast() const
{
    // The last range ends at the length itself (one past the last byte).
    const qint64 size = m_writer ? m_writer->size() : 0;
    return size > 0 ? qMin(m_endPos, size - 1) : m_endPos;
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
    return isRanged() && m_bytesReceived > 0 && statusOf(m_reply) == 416 &&
           parseContentRange(m_reply->rawHeader("Content-Range"), range) && range.length >= 0 &&
           requestedStart() >= range.length;
}

QNetworkReply::NetworkError DownloadMission::replyProblem() const
{
    const int status = statusOf(m_reply);
    if (!isRanged())
        return status == 200 ? QNetworkReply::NoError : errorForStatus(status);
    return status == 206 ? QNetworkReply::NoError : errorForStatus(status);
}

bool DownloadMission::isRangeHonoured() const
{
    // A 200 to a ranged request is the whole file; a 206 must carry exactly
    // the bytes asked for, of a file of the length the probe announced.
    const int status = statusOf(m_reply);
    if (!isRanged() || (status != 200 && status != 206))
        return true;
    if (status == 200)
        return false;
    ContentRange range;
    const qint64 size = m_writer ? m_writer->size() : -1;
    return parseContentRange(m_reply->rawHeader("Content-Range"), range) && range.first == requestedStart() &&
           range.last == rangeLast() && (range.length < 0 || size <= 0 || range.length == size);
}

bool DownloadMission::isLengthConsistent() const
{
    const qint64 size = m_writer ? m_writer->size() : 0;
    if (size <= 0)
        return true;
    const int status = statusOf(m_reply);
    if (status == 206) {
        // A Content-Range that cannot be read is refused as a range not honoured.
        ContentRange range;
        return !parseContentRange(m_reply->rawHeader("Content-Range"), range) || range.length < 0 ||
               range.length == size;
    }
    if (status == 200) {
        bool known = false;
        const qint64 length = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        return !known || length == size;
    }
    return true;
}

void DownloadMission::refuseLength(const QString &why)
{
    m_errorString = why;
    qDebug() << "DownloadMission: reply does not fit the file:" << m_errorString;
    m_reply->disconnect(this);
    pause();
    emit lengthMismatch();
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
    if (!isLengthConsistent()) {
        refuseLength(QStringLiteral("the file is %1 bytes long, HTTP %2 with Content-Range \"%3\" and "
                                    "Content-Length %4")
                         .arg(m_writer->size())
                         .arg(statusOf(m_reply))
                         .arg(QString::fromLatin1(m_reply->rawHeader("Content-Range")),
                              QString::fromLatin1(m_reply->rawHeader("Content-Length"))));
        return false;
    }
    if (!isRangeHonoured()) {
        m_errorString = QStringLiteral("asked for bytes %1-%2, got HTTP %3 with Content-Range \"%4\"")
                            .arg(requestedStart())
                            .arg(rangeLast())
                            .arg(statusOf(m_reply))
                            .arg(QString::fromLatin1(m_reply->rawHeader("Content-Range")));
        qDebug() << "DownloadMission: range not honoured:" << m_errorString;
        m_reply->disconnect(this);
        pause();
        emit rangeRefused();
        return false;
    }
    const QNetworkReply::NetworkError problem = replyProblem();
    if (problem != QNetworkReply::NoError) {
        m_errorString = QStringLiteral("unexpected HTTP status %1 for %2")
                            .arg(statusOf(m_reply))
                            .arg(isRanged() ? QStringLiteral("a ranged request") : QStringLiteral("the whole file"));
        fail(problem);
        return false;
    }
    m_replyAccepted = true;
    return true;
}

bool DownloadMission::readAvailable()
{
    // Our own wait for the disk or for the speed limit is not silence of the
    // connection: the watchdog rests meanwhile.
    if (!m_writer->hasRoom()) {
        m_watchdog.stop();
        return false;
    }
    // One read takes at most a buffer's worth; the caller reads again while
    // more is waiting.
    const qint64 available = qMin<qint64>(m_reply->bytesAvailable(), MultithreadedDownloaderWriter::ChunkBufferSize);
    const qint64 allowed = available > 0 && m_throttle ? m_throttle->take(available) : available;
    if (available > 0 && allowed == 0) {
        m_watchdog.stop();
        return false;
    }
    // Into a buffer that is reused once written, instead of a new one per read.
    QByteArray data;
    if (allowed > 0) {
        data = m_writer->takeBuffer(int(allowed));
        data.resize(int(qMax<qint64>(0, m_reply->read(data.data(), allowed))));
    }
    m_replyBytesRead += data.size();
    // Nothing is written past the end of the range, nor past the end of the
    // file: a server that sends more than asked must not overwrite the next
    // range or grow the file.
    const qint64 room = isRanged() ? rangeLast() - requestedStart() + 1 : m_writer->size() - m_bytesReceived;
    const bool overrun = (isRanged() || m_writer->size() > 0) && data.size() > room;
    if (overrun)
        data.truncate(int(qMax<qint64>(0, room)));
    if (!data.isEmpty()) {
        m_writer->write(data, requestedStart());
        m_bytesReceived += data.size();
        // Data beyond anything fetched before: the connection earns its
        // retries back (a whole-file transfer that restarts from zero and
        // breaks at the same place does not).
        if (m_bytesReceived > m_furthest) {
            m_furthest = m_bytesReceived;
            m_retryCount = 0;
            m_lastError = QNetworkReply::NoError;
        }
    }
    if (overrun && isRanged()) {
        // The range is complete; what follows is not ours to read.
        m_watchdog.stop();
        finishTransfer();
        return false;
    }
    if (overrun) {
        // A whole file longer than the probed length: not the file that was probed.
        refuseLength(QStringLiteral("the file is %1 bytes long, the server sent more").arg(m_writer->size()));
        return false;
    }
    // Silence counts from the last chunk, or from the moment we read again
    // after waiting for the writer.
    if (!m_replyComplete && state() == Running && (!data.isEmpty() || !m_watchdog.isActive()))
        restartWatchdog();
    // Cut short by the speed limit: reading on would take the few bytes the
    // bucket gains meanwhile, one tiny chunk after another, in a busy loop.
    // The limit wakes the mission once a worthwhile amount is there.
    return allowed == available;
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
        fail(QNetworkReply::RemoteHostClosedError);
        return;
    }
    finishTransfer();
}

bool DownloadMission::isShortReply() const
{
    bool known = false;
    const qint64 length = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (known && m_replyBytesRead < length)
        return true;
    // A body that announced no length (or a short one) still has to reach
    // the end of the range, or of the file for a whole-file GET.
    const qint64 size = m_writer ? m_writer->size() : 0;
    if (isRanged())
        return requestedStart() <= rangeLast();
    return size > 0 && m_bytesReceived < size;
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
