#include "netqt/ReplySizeLimit.h"

#include <QPointer>

namespace NetQt {

namespace {
const qint64 kBufferMargin = 256 * 1024;
}

ReplySizeLimit::ReplySizeLimit(QNetworkReply *reply, qint64 maxBytes)
    : QObject(reply)
    , m_reply(reply)
    , m_maxBytes(maxBytes)
{
    // More than allowed fits in Qt's buffer, so a body over the limit shows
    // itself instead of waiting for a reader that never comes. Qt may stop
    // filling the buffer a little short of its size (seen: one byte short,
    // exactly at the limit, until the deadline), hence a margin, not one byte.
    const qint64 bufferSize = maxBytes + kBufferMargin;
    if (reply->readBufferSize() == 0 || reply->readBufferSize() > bufferSize)
        setReadBufferSize(reply, bufferSize);
    // An announced length above the limit ends the reply with its headers,
    // before a single byte of the body is taken in.
    connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
        m_reply->setReadBufferSize(m_reply->readBufferSize());
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid())
            check(length.toLongLong());
    });
    connect(reply, &QNetworkReply::readyRead, this, [this] { check(m_reply->bytesAvailable()); });
    // The total received, for readers that take the body piece by piece.
    connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) { check(received); });
}

void ReplySizeLimit::abortWhenExceeded(QNetworkReply *reply, qint64 maxBytes)
{
    auto *limit = new ReplySizeLimit(reply, maxBytes);
    connect(limit, &ReplySizeLimit::exceeded, reply, [reply] {
        if (reply->isRunning())
            reply->abort();
    });
}

void ReplySizeLimit::setReadBufferSize(QNetworkReply *reply, qint64 size)
{
    reply->setReadBufferSize(size);
    QPointer<QNetworkReply> guard(reply);
    QMetaObject::invokeMethod(
        reply,
        [guard] {
            if (guard && guard->isRunning())
                guard->setReadBufferSize(guard->readBufferSize());
        },
        Qt::QueuedConnection);
}

QString ReplySizeLimit::exceededText(qint64 maxBytes)
{
    return QStringLiteral("Reply body larger than %1 bytes").arg(maxBytes);
}

void ReplySizeLimit::check(qint64 bytes)
{
    if (m_exceeded || bytes <= m_maxBytes)
        return;
    m_exceeded = true;
    emit exceeded(m_maxBytes);
}

} // namespace NetQt
