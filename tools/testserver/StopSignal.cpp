/*
 * A stop flag under a mutex: sleepFor waits on the condition variable, stop sets the flag and
 * wakes every sleeper, reset clears it for the next start.
 */
#include "StopSignal.h"

#include <chrono>

namespace OrvaneTest {

bool StopSignal::sleepFor(qint64 ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // With ms zero or negative it only reports the flag.
    if (ms > 0)
        m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopped; });
    return !m_stopped;
}

bool StopSignal::isStopped() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stopped;
}

void StopSignal::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
    }
    m_wake.notify_all();
}

void StopSignal::reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped = false;
}

} // namespace OrvaneTest
