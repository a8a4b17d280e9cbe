#include "NetworkStatus.h"

#include <QMutex>
#include <QMutexLocker>
#include <QNetworkConfigurationManager>

namespace Orvane {

namespace {

QMutex &probeMutex()
{
    static QMutex mutex;
    return mutex;
}

NetworkStatus::Probe &probeSlot()
{
    static NetworkStatus::Probe probe;
    return probe;
}

} // namespace

bool NetworkStatus::isOnline()
{
    NetworkStatus::Probe probe;
    {
        QMutexLocker lock(&probeMutex());
        probe = probeSlot();
    }
    return probe ? probe() : systemIsOnline();
}

void NetworkStatus::setProbe(Probe probe)
{
    QMutexLocker lock(&probeMutex());
    probeSlot() = std::move(probe);
}

bool NetworkStatus::systemIsOnline()
{
    // Qt 5.15 marks bearer management deprecated, but it is still the only
    // system-wide online indication Qt offers.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    // One manager for the process: it keeps its own state up to date in the
    // background, so asking it often is cheap.
    static QNetworkConfigurationManager *manager = new QNetworkConfigurationManager;
    return manager->isOnline();
    QT_WARNING_POP
}

} // namespace Orvane
