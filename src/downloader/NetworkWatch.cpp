#include "downloader/NetworkWatch.h"

#include "platform/NetworkStatus.h"

#include <QDebug>

namespace Orvane {

NetworkWatch::NetworkWatch(int pollMs, QObject *parent)
    : QObject(parent)
    , m_online(NetworkStatus::isOnline())
{
    connect(&m_timer, &QTimer::timeout, this, &NetworkWatch::poll);
    m_timer.start(pollMs);
}

void NetworkWatch::poll()
{
    const bool online = NetworkStatus::isOnline();
    if (online == m_online)
        return;
    // Logged on the change only: a line per poll would bury the log.
    m_online = online;
    qDebug() << (online ? "network is back" : "network is gone");
    if (online)
        emit cameOnline();
}

} // namespace Orvane
