#pragma once

#include <QNetworkReply>
#include <QObject>
#include <QString>

namespace NetQt {

// Keeps a reply whose body is read into memory (configuration, reports, JSON
// documents) from growing without bound: a broken or hostile server can send
// an endless body or announce a huge one. A "Content-Length" above the limit
// ends the reply with its headers; otherwise the bytes are counted as they
// arrive, and Qt is told to buffer no more than the limit, so memory stays
// near the limit whatever the server sends. This holds for the bytes Qt hands
// over: a request that lets Qt inflate gzip (no "Accept-Encoding" of its own)
// is inflated a whole chunk at a time before any count, which is why NetQt
// requests ask for the identity encoding. File downloads write to disk as they
// go and are not limited.
class ReplySizeLimit : public QObject
{
    Q_OBJECT
public:
    // A few MiB: far above any document of the publisher, far below harm.
    static constexpr qint64 kDefaultMaxBytes = 8 * 1024 * 1024;

    // A child of `reply`; emits exceeded() once when the decoded body grows
    // beyond `maxBytes`.
    ReplySizeLimit(QNetworkReply *reply, qint64 maxBytes);

    // For code that reads a plain QNetworkReply itself: the reply is aborted
    // (OperationCanceledError) once its body grows beyond `maxBytes`.
    static void abortWhenExceeded(QNetworkReply *reply, qint64 maxBytes = kDefaultMaxBytes);

    static QString exceededText(qint64 maxBytes);

    // Sets how much Qt may buffer for `reply`. Qt's network thread learns the
    // size only from a signal connected once the request has really started (a
    // queued step after the reply exists): told only before that, it reads and
    // queues without bound. So the size is told again once started.
    static void setReadBufferSize(QNetworkReply *reply, qint64 size);

signals:
    void exceeded(qint64 maxBytes);

private:
    void check(qint64 bytes);

    QNetworkReply *m_reply;
    qint64 m_maxBytes;
    bool m_exceeded = false;
};

} // namespace NetQt
