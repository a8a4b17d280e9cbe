#include "downloader/ReplySizeLimit.h"

namespace NetQt {

ReplySizeLimit::ReplySizeLimit(QNetworkReply* reply, qint64 maxBytes)
    : QObject(reply)
    , m_reply(reply)
    , m_maxBytes(maxBytes)
{
    // One byte more than allowed fits in Qt's buffer, so a body over the limit
    // shows itself instead of waiting for a reader that never comes.
    if (reply->readBufferSize() == 0 || reply->readBufferSize() > maxBytes + 1)
        reply->setReadBufferSize(maxBytes + 1);
    connect(reply, &QNetworkReply::readyRead, this, [this] { check(m_reply->bytesAvailable()); });
    // The total received, for readers that take the body piece by piece.
    connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64) { check(received); });
}

void ReplySizeLimit::abortWhenExceeded(QNetworkReply* reply, qint64 maxBytes)
{
    auto* limit = new ReplySizeLimit(reply, maxBytes);
    connect(limit, &ReplySizeLimit::exceeded, reply, [reply] {
        if (reply->isRunning())
            reply->abort();
    });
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
