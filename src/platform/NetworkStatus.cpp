#include "platform/NetworkStatus.h"

#include "platform/ReplaceableHook.h"

#include <QNetworkConfigurationManager>

namespace Orvane {

namespace {

ReplaceableHook<NetworkStatus::Probe> &probeHook()
{
    static ReplaceableHook<NetworkStatus::Probe> hook;
    return hook;
}

} // namespace

bool NetworkStatus::isOnline()
{
    const NetworkStatus::Probe probe = probeHook().get();
    return probe ? probe() : systemIsOnline();
}

void NetworkStatus::setProbe(Probe probe)
{
    probeHook().set(std::move(probe));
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
