/*
 * Streams an HTTP body into a file on disk, continues a partial file with Range requests and never
 * lets it grow past a declared size. start opens the file for appending, and sendAttempt issues a
 * GET from the current file size. acceptHeaders vets each reply's headers once, on its first data
 * or at its end, and then onReadyRead appends every chunk. onReplyFinished either emits finished,
 * or calls retry, which queues another sendAttempt until kAttempts is spent and then calls giveUp.
 * A single-shot idle timer, restarted by each request and each chunk, turns a silent transfer into
 * a retry.
 */
#include "PackageDownload.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>

namespace {

// Qt reads ahead without limit otherwise; the file is written as the bytes come.
const qint64 kReadBufferBytes = 1024 * 1024;

// A parsed Content-Range header; total stays -1 when the server sends "*".
struct ContentRange
{
    bool valid = false;
    qint64 first = 0;
    qint64 last = 0;
    qint64 total = -1; // "*": not given
};

// Example: "bytes 100-199/500" gives first 100, last 199, total 500, valid. At most 18 digits
// keeps toLongLong within qint64, and a non-match or first > last leaves valid false.
ContentRange parseContentRange(const QByteArray &value)
{
    static const QRegularExpression pattern(QStringLiteral("^bytes\\s+(\\d{1,18})-(\\d{1,18})/(\\d{1,18}|\\*)$"));
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(value.trimmed()));
    ContentRange range;
    if (!match.hasMatch())
        return range;
    range.first = match.captured(1).toLongLong();
    range.last = match.captured(2).toLongLong();
    range.total = match.captured(3) == QLatin1String("*") ? -1 : match.captured(3).toLongLong();
    range.valid = range.first <= range.last;
    return range;
}

} // namespace

PackageDownload::PackageDownload(QNetworkAccessManager *network, QObject *parent)
    : QObject(parent)
    , m_network(network)
{
    // It fires only after a full interval with no request and no chunk, since both restart it.
    m_idle.setSingleShot(true);
    m_idle.setInterval(kIdleTimeoutMs);
    connect(&m_idle, &QTimer::timeout, this, &PackageDownload::onIdle);
}

PackageDownload::~PackageDownload()
{
    dropReply();
}

void PackageDownload::setIdleTimeout(int ms)
{
    // A zero or negative value is raised to 1 ms.
    m_idle.setInterval(qMax(1, ms));
}

void PackageDownload::start(const QUrl &url, const QString &path, qint64 size)
{
    m_url = url;
    m_size = size;
    m_attempt = 0;
    m_file.setFileName(path);
    // Unbuffered: the size on disk is what was written, checked write by write.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        giveUp(QStringLiteral("cannot write %1: %2").arg(path, m_file.errorString()), false);
        return;
    }
    // A file at or past the declared size cannot be continued, so it is emptied and fetched whole.
    // Example: size 1000 with 1000 bytes on disk leaves offset 0.
    if (m_file.size() >= m_size && !m_file.resize(0)) {
        giveUp(QStringLiteral("cannot empty %1: %2").arg(path, m_file.errorString()), false);
        return;
    }
    sendAttempt();
}

void PackageDownload::cancel()
{
    dropReply();
    if (m_file.isOpen())
        m_file.close();
}

void PackageDownload::sendAttempt()
{
    // The offset is the size on disk, so each attempt resumes exactly after the last write; the
    // header check is redone for the new reply.
    m_offset = m_file.size();
    m_headersAccepted = false;
    QNetworkRequest request(m_url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // The bytes as sent: nothing inflates a small reply into a large one before
    // its size is counted.
    request.setRawHeader("Accept-Encoding", "identity");
    // Example: 4096 bytes on disk sends "bytes=4096-".
    if (m_offset > 0)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(m_offset) + '-');
    qDebug() << "package request" << m_url.toString() << "from byte" << m_offset << "attempt" << m_attempt + 1;
    m_reply = m_network->get(request);
    m_reply->setReadBufferSize(kReadBufferBytes);
    connect(m_reply, &QNetworkReply::readyRead, this, &PackageDownload::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &PackageDownload::onReplyFinished);
    // The timer also covers the wait for headers.
    m_idle.start();
}

// Decides once per reply whether its body continues the file. False when the
// reply was given up (and a retry started, or the download failed).
bool PackageDownload::acceptHeaders()
{
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 200) {
        // The whole file: what was there is started over.
        if (m_offset > 0 && !m_file.resize(0)) {
            giveUp(QStringLiteral("cannot empty %1: %2").arg(m_file.fileName(), m_file.errorString()), false);
            return false;
        }
        m_offset = 0;
        bool known = false;
        const qint64 length = m_reply->rawHeader("Content-Length").toLongLong(&known);
        // A missing or unparsable Content-Length is not checked here; onReadyRead still caps every
        // write.
        if (known && length > m_size) {
            giveUp(QStringLiteral("the server sends %1 bytes, more than the declared %2").arg(length).arg(m_size),
                   true);
            return false;
        }
    } else if (status == 206) {
        const ContentRange range = parseContentRange(m_reply->rawHeader("Content-Range"));
        // Example: offset 4096 answered with "bytes 0-999/1000" empties the file, and the retry
        // starts from byte 0.
        if (!range.valid || range.first != m_offset) {
            // Bytes from elsewhere would corrupt the file: the next attempt starts over.
            if (!m_file.resize(0)) {
                giveUp(QStringLiteral("cannot empty %1: %2").arg(m_file.fileName(), m_file.errorString()), false);
                return false;
            }
            retry(QStringLiteral("the range \"%1\" does not continue the file at %2")
                      .arg(QString::fromLatin1(m_reply->rawHeader("Content-Range")))
                      .arg(m_offset));
            return false;
        }
        if ((range.total >= 0 && range.total != m_size) || range.last >= m_size) {
            giveUp(QStringLiteral("the server's file has another size than the declared %1: %2")
                       .arg(m_size)
                       .arg(QString::fromLatin1(m_reply->rawHeader("Content-Range"))),
                   true);
            return false;
        }
    } else {
        // Any other status costs an attempt, including a redirect the policy did not follow.
        retry(QStringLiteral("HTTP status %1 %2").arg(status).arg(m_reply->errorString()));
        return false;
    }
    m_headersAccepted = true;
    return true;
}

void PackageDownload::onReadyRead()
{
    // The pointer is null after dropReply, or once the network manager has deleted the reply.
    if (!m_reply)
        return;
    if (!m_headersAccepted && !acceptHeaders())
        return;
    const QByteArray data = m_reply->readAll();
    if (data.isEmpty())
        return;
    m_idle.start();
    // The check comes before the write, so nothing past the declared size reaches disk. Example:
    // 900 on disk plus a 200-byte chunk with m_size 1000 fails.
    if (m_file.size() + data.size() > m_size) {
        giveUp(QStringLiteral("the server sends more than the declared %1 bytes").arg(m_size), true);
        return;
    }
    // The file is unbuffered, so a short write is a real write failure.
    if (m_file.write(data) != data.size()) {
        giveUp(QStringLiteral("cannot write %1: %2").arg(m_file.fileName(), m_file.errorString()), false);
        return;
    }
    emit progress(m_file.size(), m_size);
}

void PackageDownload::onReplyFinished()
{
    if (!m_reply)
        return;
    const bool broken = m_reply->error() != QNetworkReply::NoError;
    // What arrived before a dropped connection is kept, to be continued.
    if (!broken || m_headersAccepted) {
        onReadyRead();
        // onReadyRead may have retried or given up, and both clear m_reply.
        if (!m_reply)
            return;
    }
    if (broken) {
        retry(QStringLiteral("%1 (%2)").arg(m_reply->errorString()).arg(int(m_reply->error())));
        return;
    }
    // A reply with an empty body never reached onReadyRead, so its headers are checked here.
    if (!m_headersAccepted && !acceptHeaders())
        return;
    if (m_file.size() < m_size) {
        // A complete reply that is not the complete file: never taken as the package.
        retry(QStringLiteral("the reply ended at byte %1 of %2").arg(m_file.size()).arg(m_size));
        return;
    }
    // The reply is dropped before the file closes, so no slot can write to a closed file.
    dropReply();
    m_file.close();
    emit finished(m_file.fileName());
}

void PackageDownload::onIdle()
{
    retry(QStringLiteral("nothing received for %1 ms").arg(m_idle.interval()));
}

bool PackageDownload::retry(const QString &why)
{
    dropReply();
    ++m_attempt;
    // With kAttempts 3, the third failed attempt gives up: one first try plus two retries.
    if (m_attempt >= kAttempts) {
        giveUp(QStringLiteral("Url: %1 file: %2 error: %3").arg(m_url.toString(), m_file.fileName(), why), false);
        return false;
    }
    qDebug() << "package transfer stopped, continued:" << why;
    // The request is queued, so it is sent after the current slot returns rather than from inside
    // the ending reply's handler.
    QMetaObject::invokeMethod(this, &PackageDownload::sendAttempt, Qt::QueuedConnection);
    return true;
}

void PackageDownload::dropReply()
{
    m_idle.stop();
    if (!m_reply)
        return;
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    // The reply is disconnected before abort, which emits finished and would otherwise re-enter
    // onReplyFinished.
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
}

void PackageDownload::giveUp(const QString &message, bool removePartial)
{
    dropReply();
    // The size is read while the file is still open.
    const bool empty = m_file.size() == 0;
    if (m_file.isOpen())
        m_file.close();
    // An empty file is no start to continue from.
    if ((removePartial || empty) && !m_file.fileName().isEmpty())
        m_file.remove();
    emit failed(message);
}
