#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

namespace Orvane {

class NetworkWatch;

// Keeps an open launcher current: asks for a version check every so often
// and as soon as the network comes back. While the installation is busy (a
// download, unpacking, check, repair, the game, a click being handled) the
// check is held back and asked for once the business is over, so that a
// status in flight is never overwritten.
class VersionWatch : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDefaultIntervalMs = 30 * 60 * 1000;

    explicit VersionWatch(std::function<bool()> busy, QObject *parent = nullptr);

    // The timers run from here on; before, nothing is asked for.
    void start();
    // Shorter periods for tests; the shipped launcher keeps the defaults.
    void setIntervals(int periodicMs, int networkPollMs, int deferRetryMs);

signals:
    // `networkBack`: the network came back since the last check.
    void checkDue(bool networkBack);

private:
    void request(bool networkBack);
    void retryDeferred();

    std::function<bool()> m_busy;
    QTimer m_periodic;
    QTimer m_deferRetry;
    NetworkWatch *m_network = nullptr;
    int m_networkPollMs = 2000;
    bool m_pending = false;
    bool m_pendingNetworkBack = false;
};

} // namespace Orvane
