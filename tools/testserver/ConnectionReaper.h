#pragma once

#include <QtGlobal>

namespace OrvaneTest {

// httplib keeps an idle keep-alive connection open for its whole keep-alive time-out
// and only notices a stopped server afterwards. Shutting the accepted sockets down
// wakes those threads at once, so stopping a server never waits for clients.
class ConnectionReaper
{
public:
    // Shuts down every accepted (non-listening) TCP socket of this process whose
    // local port is port. Returns how many were shut down.
    static int shutdownAccepted(quint16 port);
};

} // namespace OrvaneTest
