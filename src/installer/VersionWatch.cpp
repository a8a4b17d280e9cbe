/*
 * Decides when a version check is due and emits checkDue(): on a periodic timer, and when the
 * network comes back. While the busy callback reports work, a request is held and the retry timer
 * tries it again until the work is done. A network-back flag from any held request is kept until
 * the check finally goes out. setIntervals() must come before the first start() for the network
 * poll interval to count, because the NetworkWatch is created only once.
 */
#include "installer/VersionWatch.h"

#include "downloader/NetworkWatch.h"

#include <QDebug>

namespace Orvane {

VersionWatch::VersionWatch(std::function<bool()> busy, QObject *parent)
    : QObject(parent)
    , m_busy(std::move(busy))
{
    m_periodic.setInterval(kDefaultIntervalMs);
    m_deferRetry.setInterval(5000);
    connect(&m_periodic, &QTimer::timeout, this, [this] { request(false); });
    connect(&m_deferRetry, &QTimer::timeout, this, &VersionWatch::retryDeferred);
}

void VersionWatch::start()
{
    if (!m_network) {
        m_network = new NetworkWatch(m_networkPollMs, this);
        connect(m_network, &NetworkWatch::cameOnline, this, [this] { request(true); });
    }
    m_periodic.start();
}

void VersionWatch::setIntervals(int periodicMs, int networkPollMs, int deferRetryMs)
{
    m_periodic.setInterval(periodicMs);
    m_networkPollMs = networkPollMs;
    m_deferRetry.setInterval(deferRetryMs);
}

void VersionWatch::request(bool networkBack)
{
    m_pendingNetworkBack = m_pendingNetworkBack || networkBack;
    // An empty busy function counts as never busy.
    if (m_busy && m_busy()) {
        if (!m_pending)
            qDebug() << "version check held back while the installation is busy";
        m_pending = true;
        m_deferRetry.start();
        return;
    }
    m_pending = false;
    m_deferRetry.stop();
    const bool back = m_pendingNetworkBack;
    m_pendingNetworkBack = false;
    // A check of its own right now makes the next periodic one due a full
    // period later.
    if (m_periodic.isActive())
        m_periodic.start();
    emit checkDue(back);
}

void VersionWatch::retryDeferred()
{
    if (m_pending)
        request(false);
    else
        m_deferRetry.stop();
}

} // namespace Orvane
