#include "downloader/DownloadThrottle.h"

#include <cmath>

namespace Orvane {

namespace {

// Below this a bucket would hand out reads too small to be worth a call.
constexpr qint64 kMinimumBurst = 512;
// Waiting connections are woken once a worthwhile amount has accumulated,
// not for every few bytes.
constexpr qint64 kWakeDivisor = 4;
constexpr int kMinimumWakeMs = 5;

} // namespace

DownloadThrottle::DownloadThrottle(QObject *parent)
    : QObject(parent)
{
    m_wake.setSingleShot(true);
    m_wake.setTimerType(Qt::PreciseTimer);
    connect(&m_wake, &QTimer::timeout, this, &DownloadThrottle::refilled);
    m_steady.start();
    m_lastNs = now();
}

void DownloadThrottle::setClock(Clock nanoseconds)
{
    m_clock = std::move(nanoseconds);
    m_tokens = 0;
    m_lastNs = now();
}

qint64 DownloadThrottle::now() const
{
    return m_clock ? m_clock() : m_steady.nsecsElapsed();
}

void DownloadThrottle::setRate(qint64 bytesPerSecond)
{
    refill();
    m_rate = qMax<qint64>(0, bytesPerSecond);
    m_tokens = qMin<double>(m_tokens, double(capacity()));
    // Waiting connections look again under the new rate (a lifted limit
    // lets them go on at once).
    m_wake.stop();
    emit refilled();
}

qint64 DownloadThrottle::rate() const
{
    return m_rate;
}

bool DownloadThrottle::isLimited() const
{
    return m_rate > 0;
}

qint64 DownloadThrottle::take(qint64 wanted)
{
    if (m_rate <= 0)
        return wanted;
    refill();
    const qint64 granted = qMin<qint64>(wanted, qint64(m_tokens));
    m_tokens -= double(granted);
    if (granted < wanted && !m_wake.isActive()) {
        const double missing = double(qMax<qint64>(1, capacity() / kWakeDivisor)) - m_tokens;
        const int ms = int(std::ceil(qMax(0.0, missing) * 1000.0 / double(m_rate)));
        m_wake.start(qMax(kMinimumWakeMs, ms));
    }
    return granted;
}

void DownloadThrottle::refill()
{
    const qint64 nowNs = now();
    const qint64 elapsedNs = qMax<qint64>(0, nowNs - m_lastNs);
    m_lastNs = nowNs;
    if (m_rate <= 0)
        return;
    m_tokens = qMin<double>(double(capacity()), m_tokens + double(elapsedNs) * double(m_rate) / 1e9);
}

qint64 DownloadThrottle::capacity() const
{
    return qMax(kMinimumBurst, m_rate * BurstMs / 1000);
}

} // namespace Orvane
