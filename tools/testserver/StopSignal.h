#pragma once

#include <QtGlobal>

#include <condition_variable>
#include <mutex>

namespace OrvaneTest {

// Lets server threads sleep (delays, stalls, throttling) while staying wakeable:
// stopping the server must never wait for a "never answer" delay to run out.
class StopSignal
{
public:
    // Sleeps up to ms; returns false at once (or when woken) if the server is stopping.
    bool sleepFor(qint64 ms);
    bool isStopped() const;
    void stop();
    void reset();

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopped = false;
};

} // namespace OrvaneTest
