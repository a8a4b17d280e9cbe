#pragma once

#include <QObject>
#include <QTimer>

namespace Orvane {

// Turns the polled network state (NetworkStatus) into changes: an open
// launcher learns that the network came back without asking itself. The
// state at construction counts as the first one seen.
class NetworkWatch : public QObject
{
    Q_OBJECT
public:
    explicit NetworkWatch(int pollMs = 2000, QObject *parent = nullptr);

    bool online() const { return m_online; }

signals:
    void cameOnline();

private:
    void poll();

    QTimer m_timer;
    bool m_online;
};

} // namespace Orvane
