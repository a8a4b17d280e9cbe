#pragma once

#include "ConnectionLimits.h"
#include "GuardedSocketStream.h"

#include <httplib.h>

namespace OrvaneTest {

// httplib's server with the limits of ConnectionLimits: each connection has
// a worker of its own (so slow clients never queue a new one behind them),
// each request must arrive whole before its deadline, and a body above the
// limit is refused with 413 before it is read. A connection that broke a
// limit is closed after its answer.
class GuardedServer : public httplib::Server
{
public:
    explicit GuardedServer(const ConnectionLimits &limits);

    // For a request handler on a worker of this server: its body exceeds the
    // limit. The connection is closed after the answer.
    static bool bodyTooLarge(size_t bytes);
    // After binding: httplib listens with a backlog of 5, so a burst of
    // connections (a few dozen slow clients) delays the next one by the
    // client's SYN retry (a second and more) before a worker even sees it.
    bool widenBacklog();

private:
    bool process_and_close_socket(socket_t socket) override;
    // True when the next request's first bytes are there; false when the
    // keep-alive time ran out, the client left or the server stops.
    bool waitForRequest(GuardedSocketStream &stream) const;
    // One line for whoever watches the service: which client broke which limit.
    void logRefusal(const GuardedSocketStream &stream, GuardedSocketStream::Limit limit) const;
    // Answers travel better when the client may finish sending first: close
    // our side, read (and drop) what still comes for a moment, then close.
    static void closeLingering(socket_t socket);

    ConnectionLimits m_limits;
};

} // namespace OrvaneTest
