/*
 * Implements httplib's Stream over a raw socket with its own 4096-byte read buffer, so a
 * per-request deadline and byte budget apply to every read. The server calls beginRequest before
 * each request. read and is_readable then wait through waitReadable, which caps each poll at the
 * shorter of the read time-out and the time left. read records in m_limitHit which limit ended the
 * request. Buffered bytes are served without waiting and count toward the next request's budget.
 * Writes wait for writability up to the write time-out and send without raising SIGPIPE.
 */
#include "GuardedSocketStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace OrvaneTest {

namespace {

// Retries poll when a signal interrupts it; true when poll reported any event on the socket, false
// on time-out or error.
bool waitFor(socket_t socket, short events, int timeoutMs)
{
    pollfd entry{socket, events, 0};
    int result = 0;
    do {
        result = ::poll(&entry, 1, timeoutMs);
    } while (result < 0 && errno == EINTR);
    return result > 0;
}

// Fills ip as text and port in host order for IPv4 and IPv6; for another family ip becomes empty
// and port keeps what the caller passed.
void addressOf(const sockaddr_storage &address, std::string &ip, int &port)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(&address);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text));
        port = ntohs(in->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&address);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text));
        port = ntohs(in6->sin6_port);
    }
    ip = text;
}

} // namespace

GuardedSocketStream::GuardedSocketStream(socket_t socket, std::chrono::milliseconds readTimeout,
                                         std::chrono::milliseconds writeTimeout)
    : m_socket(socket)
    , m_readTimeout(readTimeout)
    , m_writeTimeout(writeTimeout)
{
}

void GuardedSocketStream::beginRequest(Clock::time_point deadline, size_t byteBudget)
{
    m_deadline = deadline;
    m_budget = byteBudget;
    // Bytes of this request that arrived with the previous one count too.
    m_readThisRequest = m_bufferFilled - m_bufferUsed;
    m_limitHit = Limit::None;
}

bool GuardedSocketStream::waitReadable() const
{
    // Rounded up, so that a wait that ends for the deadline ends past it.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_deadline - Clock::now());
    // A deadline already passed fails without polling.
    if (left.count() <= 0)
        return false;
    return waitFor(m_socket, POLLIN, static_cast<int>(std::min(left, m_readTimeout).count()));
}

bool GuardedSocketStream::is_readable() const
{
    return hasBufferedBytes() || waitReadable();
}

bool GuardedSocketStream::is_writable() const
{
    return waitFor(m_socket, POLLOUT, static_cast<int>(m_writeTimeout.count()));
}

ssize_t GuardedSocketStream::read(char *ptr, size_t size)
{
    if (!hasBufferedBytes()) {
        // The budget is checked before waiting, so a request that used all its bytes fails at
        // once. A failed wait past the deadline is a Deadline hit, while a plain read time-out,
        // hang-up or error leaves the limit None.
        if (m_readThisRequest >= m_budget || !waitReadable()) {
            if (m_readThisRequest >= m_budget)
                m_limitHit = Limit::Budget;
            else if (Clock::now() >= m_deadline)
                m_limitHit = Limit::Deadline;
            return -1;
        }
        // Never more than the budget allows, so a refused body is not read on.
        const size_t wanted = std::min(sizeof(m_buffer), m_budget - m_readThisRequest);
        ssize_t received = 0;
        do {
            received = ::recv(m_socket, m_buffer, wanted, 0);
        } while (received < 0 && errno == EINTR);
        // 0 (peer closed) or an error goes back to httplib unchanged, with the buffer still empty.
        if (received <= 0)
            return received;
        m_bufferUsed = 0;
        m_bufferFilled = static_cast<size_t>(received);
        m_readThisRequest += static_cast<size_t>(received);
    }
    // A caller asking for less than is buffered gets a part; the rest stays for the next call.
    const size_t count = std::min(size, m_bufferFilled - m_bufferUsed);
    std::memcpy(ptr, m_buffer + m_bufferUsed, count);
    m_bufferUsed += count;
    return static_cast<ssize_t>(count);
}

ssize_t GuardedSocketStream::write(const char *ptr, size_t size)
{
    if (!is_writable())
        return -1;
    ssize_t sent = 0;
    do {
        // MSG_NOSIGNAL keeps a closed peer from killing the process with SIGPIPE; a partial send
        // is returned as is.
        sent = ::send(m_socket, ptr, size, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent;
}

void GuardedSocketStream::get_remote_ip_and_port(std::string &ip, int &port) const
{
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    // On failure ip and port keep what the caller passed.
    if (::getpeername(m_socket, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        addressOf(address, ip, port);
}

void GuardedSocketStream::get_local_ip_and_port(std::string &ip, int &port) const
{
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (::getsockname(m_socket, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        addressOf(address, ip, port);
}

} // namespace OrvaneTest
