#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

namespace Orvane {

// The download speed limit, shared by every connection of one downloader: a
// token bucket refilled at the limit's rate. A connection takes what it may
// read; when the bucket is empty it stops reading (the socket buffers fill and
// TCP slows the server down) and is woken through refilled(). Nothing sleeps.
// A rate of 0 means no limit. Lives on the thread that runs the transfers.
//
// The bucket holds BurstMs of the rate: after connections waited (for the
// disk, a pause) they get at most that much at once, so that over any quarter
// of a second the transfer stays within a fifth of the limit, and over several
// seconds at the limit.
class DownloadThrottle : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 BurstMs = 50;

    // Monotonic nanoseconds.
    using Clock = std::function<qint64()>;

    explicit DownloadThrottle(QObject *parent = nullptr);

    // Takes effect at once, also while connections wait.
    void setRate(qint64 bytesPerSecond);
    qint64 rate() const;
    bool isLimited() const;

    // How many of the wanted bytes may be read now (all of them without a
    // limit); they are taken from the bucket. 0: wait for refilled().
    qint64 take(qint64 wanted);

    // Replaces the steady clock (for tests that step time themselves); an
    // empty clock restores it. The bucket starts empty at the new clock's now.
    void setClock(Clock nanoseconds);

signals:
    void refilled();

private:
    qint64 now() const;
    void refill();
    qint64 capacity() const;

    qint64 m_rate = 0;
    double m_tokens = 0;
    QElapsedTimer m_steady;
    Clock m_clock;
    qint64 m_lastNs = 0;
    QTimer m_wake;
};

} // namespace Orvane
