/*
 * An httplib server subclass that enforces ConnectionLimits on each connection. Connections run on
 * an ElasticTaskQueue. process_and_close_socket wraps each socket in a GuardedSocketStream that
 * gets a deadline and a byte budget for each request. A refused connection is drained for a short
 * time before it is closed. Limits reach the pre-routing handler through thread-local variables
 * that the worker sets before serving a connection.
 */
#include "GuardedServer.h"

#include "ElasticTaskQueue.h"
#include "GuardedSocketStream.h"

#include <QDebug>
#include <QString>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace OrvaneTest {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Request line and headers; httplib refuses longer lines on its own.
constexpr size_t kHeaderBudget = 64 * 1024;
// A stopping server is noticed within this much of a keep-alive wait.
constexpr int kStopCheckMs = 100;
constexpr milliseconds kLingerTime{500};
constexpr size_t kLingerBytes = 16 * 1024 * 1024;

// Set on a worker while it serves a request that must close its connection.
thread_local bool t_closeAfterAnswer = false;
// This is copied from m_limits on each worker before serving, because the pre-routing handler
// lambda has no server pointer.
thread_local size_t t_maxBodyBytes = 0;

milliseconds toMs(time_t seconds, time_t microseconds)
{
    // For example, 5 s and 250000 µs become 5250 ms.
    return milliseconds(seconds * 1000 + microseconds / 1000);
}

} // namespace

GuardedServer::GuardedServer(const ConnectionLimits &limits)
    : m_limits(limits)
{
    const size_t workers = limits.maxWorkers;
    new_task_queue = [workers] { return new ElasticTaskQueue(workers); };
    if (limits.maxBodyBytes > 0)
        set_payload_max_length(limits.maxBodyBytes);
    set_pre_routing_handler([](const httplib::Request &request, httplib::Response &response) {
        // A declared Content-Length above the limit is answered 413 before the body is read. A
        // missing or small header goes on to routing, and so does text strtoull cannot parse,
        // because it yields 0.
        if (!request.has_header("Content-Length") ||
            !bodyTooLarge(std::strtoull(request.get_header_value("Content-Length").c_str(), nullptr, 10)))
            return HandlerResponse::Unhandled;
        response.status = 413;
        response.set_content("request body too large", "text/plain");
        return HandlerResponse::Handled;
    });
}

bool GuardedServer::bodyTooLarge(size_t bytes)
{
    if (t_maxBodyBytes == 0 || bytes <= t_maxBodyBytes)
        return false;
    // The connection is marked to close after the 413, so the unread body is never read as the
    // next request.
    t_closeAfterAnswer = true;
    return true;
}

bool GuardedServer::widenBacklog()
{
    // Calls listen again on svr_sock_ with the system's largest backlog, and returns false if that
    // fails.
    return ::listen(svr_sock_, SOMAXCONN) == 0;
}

bool GuardedServer::process_and_close_socket(socket_t socket)
{
    GuardedSocketStream stream(socket, toMs(read_timeout_sec_, read_timeout_usec_),
                               toMs(write_timeout_sec_, write_timeout_usec_));
    t_maxBodyBytes = m_limits.maxBodyBytes;
    // With no timeout, max() means no deadline; it maps to time_point::max() below instead of
    // being added to now, which would overflow.
    const milliseconds requestTime =
        m_limits.requestTimeoutMs > 0 ? milliseconds(m_limits.requestTimeoutMs) : milliseconds::max();
    // Room for chunk framing around the largest body that is accepted.
    const size_t budget = m_limits.maxBodyBytes > 0 ? kHeaderBudget + m_limits.maxBodyBytes + m_limits.maxBodyBytes / 8
                                                    : static_cast<size_t>(-1);
    bool served = false;
    bool refused = false;
    // Serves up to keep_alive_max_count_ requests, and left == 1 tells process_request this is the
    // last one, so it answers with a connection close.
    for (size_t left = keep_alive_max_count_; left > 0 && waitForRequest(stream); --left) {
        t_closeAfterAnswer = false;
        const Clock::time_point now = Clock::now();
        // Each request gets a fresh deadline and budget; with maxBodyBytes of 1 MiB the budget is
        // 64 KiB + 1 MiB + 128 KiB.
        stream.beginRequest(requestTime == milliseconds::max() ? Clock::time_point::max() : now + requestTime, budget);
        bool closed = false;
        served = process_request(stream, left == 1, closed, nullptr);
        // A request is refused either by the 413 handler or by the stream hitting its deadline or
        // budget.
        refused = t_closeAfterAnswer || stream.limitHit() != GuardedSocketStream::Limit::None;
        if (!served || closed || refused)
            break;
    }
    if (refused) {
        logRefusal(stream, t_closeAfterAnswer ? GuardedSocketStream::Limit::Budget : stream.limitHit());
        // Closing a socket with unread input can reset the connection before the client reads the
        // answer, so refused connections are drained first.
        closeLingering(socket);
    } else {
        ::shutdown(socket, SHUT_RDWR);
        ::close(socket);
    }
    // The flag is cleared so it does not carry over to the next connection on this worker thread.
    t_closeAfterAnswer = false;
    return served;
}

void GuardedServer::logRefusal(const GuardedSocketStream &stream, GuardedSocketStream::Limit limit) const
{
    std::string ip;
    int port = 0;
    stream.get_remote_ip_and_port(ip, port);
    const QString peer = QStringLiteral("%1:%2").arg(QString::fromStdString(ip)).arg(port);
    if (limit == GuardedSocketStream::Limit::Deadline)
        qWarning().noquote() << "closed" << peer << "- request not received whole within" << m_limits.requestTimeoutMs
                             << "ms";
    else
        qWarning().noquote() << "closed" << peer << "- request body above" << m_limits.maxBodyBytes << "bytes";
}

bool GuardedServer::waitForRequest(GuardedSocketStream &stream) const
{
    // Bytes already read past the previous request mean the next one is ready without polling.
    if (stream.hasBufferedBytes())
        return true;
    const Clock::time_point end = Clock::now() + milliseconds(keep_alive_timeout_sec_ * 1000);
    // Polling in 100 ms steps notices a stopped server (svr_sock_ invalid) within one step rather
    // than after the whole keep-alive time, and EINTR just retries.
    while (svr_sock_ != INVALID_SOCKET && Clock::now() < end) {
        pollfd entry{stream.socket(), POLLIN, 0};
        const int result = ::poll(&entry, 1, kStopCheckMs);
        if (result > 0)
            return true;
        if (result < 0 && errno != EINTR)
            return false;
    }
    return false;
}

void GuardedServer::closeLingering(socket_t socket)
{
    ::shutdown(socket, SHUT_WR);
    const Clock::time_point end = Clock::now() + kLingerTime;
    char sink[64 * 1024];
    size_t dropped = 0;
    while (dropped < kLingerBytes) {
        const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now()).count();
        pollfd entry{socket, POLLIN, 0};
        if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) <= 0)
            break;
        const ssize_t received = ::recv(socket, sink, sizeof(sink), 0);
        if (received <= 0)
            break;
        dropped += static_cast<size_t>(received);
    }
    ::close(socket);
}

} // namespace OrvaneTest
