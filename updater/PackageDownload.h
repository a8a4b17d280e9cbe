#pragma once

#include <QFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

// Downloads the launcher package into a file of the updater's own folder, from
// where an earlier attempt stopped. The version document declares the size, and
// nothing beyond it is ever written: a body that runs past it (an endless one, a
// larger file) fails the download and the partial file goes. A reply that ends
// before the declared size, a dropped connection and a silent server cost one of
// the attempts and are continued by range; a range answered from another offset
// starts the file over. The bytes arrive as sent (no inflating by the network layer).
class PackageDownload : public QObject
{
    Q_OBJECT
public:
    static constexpr int kAttempts = 3;
    // A transfer that receives nothing for this long is given up like a dropped one.
    static constexpr int kIdleTimeoutMs = 30000;

    explicit PackageDownload(QNetworkAccessManager *network, QObject *parent = nullptr);
    ~PackageDownload() override;

    // path: a plain file (or none) in a folder the caller made; size: the declared size.
    void start(const QUrl &url, const QString &path, qint64 size);
    // kIdleTimeoutMs unless a test shortens it.
    void setIdleTimeout(int ms);
    void cancel();

signals:
    void progress(qint64 received, qint64 total);
    void finished(const QString &path);
    void failed(const QString &message);

private:
    void sendAttempt();
    bool acceptHeaders();
    void onReadyRead();
    void onReplyFinished();
    void onIdle();
    // Ends the current reply; true when another attempt was started.
    bool retry(const QString &why);
    void dropReply();
    // A failure no retry can cure; the partial file goes when removePartial.
    void giveUp(const QString &message, bool removePartial);

    QNetworkAccessManager *m_network;
    // The network manager owns its replies and may go first.
    QPointer<QNetworkReply> m_reply;
    QFile m_file;
    QTimer m_idle;
    QUrl m_url;
    qint64 m_size = 0;
    qint64 m_offset = 0;
    int m_attempt = 0;
    bool m_headersAccepted = false;
};
