#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace Orvane {

// The download speed limit, shared by every connection of one downloader: a
// token bucket refilled at the limit's rate. A connection takes what it may
// read; when the bucket is empty it stops reading (the socket buffers fill and
// TCP slows the server down) and is woken through refilled(). Nothing sleeps.
// A rate of 0 means no limit. Lives on the thread that runs the transfers.
class DownloadThrottle : public QObject
{
    Q_OBJECT
public:
    explicit DownloadThrottle(QObject *parent = nullptr);

    // Takes effect at once, also while connections wait.
    void setRate(qint64 bytesPerSecond);
    qint64 rate() const;
    bool isLimited() const;

    // How many of the wanted bytes may be read now (all of them without a
    // limit); they are taken from the bucket. 0: wait for refilled().
    qint64 take(qint64 wanted);

signals:
    void refilled();

private:
    void refill();
    qint64 capacity() const;

    qint64 m_rate = 0;
    double m_tokens = 0;
    QElapsedTimer m_clock;
    QTimer m_wake;
};

} // namespace Orvane
