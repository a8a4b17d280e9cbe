#pragma once

#include <QNetworkReply>
#include <QObject>
#include <QString>

namespace NetQt {

// Keeps a reply whose body is read into memory (configuration, reports, JSON
// documents) from growing without bound: a broken or hostile server can send
// an endless body, or a small gzip body that Qt inflates to gigabytes. The
// decoded bytes are counted as they arrive, and Qt is told to buffer no more
// than the limit, so memory stays near the limit whatever the server sends.
// File downloads write to disk as they go and are not limited.
class ReplySizeLimit : public QObject {
    Q_OBJECT
public:
    // A few MiB: far above any document of the publisher, far below harm.
    static constexpr qint64 kDefaultMaxBytes = 8 * 1024 * 1024;

    // A child of `reply`; emits exceeded() once when the decoded body grows
    // beyond `maxBytes`.
    ReplySizeLimit(QNetworkReply* reply, qint64 maxBytes);

    // For code that reads a plain QNetworkReply itself: the reply is aborted
    // (OperationCanceledError) once its body grows beyond `maxBytes`.
    static void abortWhenExceeded(QNetworkReply* reply, qint64 maxBytes = kDefaultMaxBytes);

    static QString exceededText(qint64 maxBytes);

signals:
    void exceeded(qint64 maxBytes);

private:
    void check(qint64 bytes);

    QNetworkReply* m_reply;
    qint64 m_maxBytes;
    bool m_exceeded = false;
};

} // namespace NetQt
