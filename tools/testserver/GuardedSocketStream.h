#pragma once

#include <httplib.h>

#include <chrono>

namespace OrvaneTest {

// One accepted connection as httplib reads and writes it, with the limits a
// server facing untrusted clients needs: a request must arrive whole (request
// line, headers and body) before its deadline and within a byte budget,
// however slowly its bytes trickle in. httplib's own read time-out restarts
// with every byte, so one byte a second would hold a worker for ever.
class GuardedSocketStream : public httplib::Stream
{
public:
    using Clock = std::chrono::steady_clock;

    GuardedSocketStream(socket_t socket, std::chrono::milliseconds readTimeout, std::chrono::milliseconds writeTimeout);

    // Called before each request of the connection is read.
    void beginRequest(Clock::time_point deadline, size_t byteBudget);
    // True when bytes of a next request are already buffered.
    bool hasBufferedBytes() const { return m_bufferUsed < m_bufferFilled; }
    enum class Limit { None, Deadline, Budget };
    // The limit the current request broke, if any.
    Limit limitHit() const { return m_limitHit; }

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char *ptr, size_t size) override;
    ssize_t write(const char *ptr, size_t size) override;
    void get_remote_ip_and_port(std::string &ip, int &port) const override;
    void get_local_ip_and_port(std::string &ip, int &port) const override;
    socket_t socket() const override { return m_socket; }

private:
    // Waits for bytes until the read time-out or the request's deadline,
    // whichever comes first.
    bool waitReadable() const;

    socket_t m_socket;
    std::chrono::milliseconds m_readTimeout;
    std::chrono::milliseconds m_writeTimeout;
    Clock::time_point m_deadline = Clock::time_point::max();
    size_t m_budget = 0;
    size_t m_readThisRequest = 0;
    Limit m_limitHit = Limit::None;
    char m_buffer[4096];
    size_t m_bufferUsed = 0;
    size_t m_bufferFilled = 0;
};

} // namespace OrvaneTest
