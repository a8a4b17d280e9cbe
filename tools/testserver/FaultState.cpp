/*
 * Holds a copy of one route's FaultPlan and the counters that every connection to that route
 * shares, each read and updated under one mutex.
 */
#include "FaultState.h"

namespace OrvaneTest {

FaultState::FaultState(const FaultPlan &faultPlan)
    : m_faultPlan(faultPlan)
{
}

const FaultPlan &FaultState::faultPlan() const
{
    return m_faultPlan;
}

bool FaultState::takeFailure()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Because of the post-increment, failFirst 2 fails requests 0 and 1 and lets request 2 pass.
    return m_requests++ < m_faultPlan.failFirst;
}

bool FaultState::takeDrop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A negative dropTimes means no limit.
    if (m_faultPlan.dropTimes >= 0 && m_drops >= m_faultPlan.dropTimes)
        return false;
    ++m_drops;
    return true;
}

bool FaultState::takeCorruption()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_faultPlan.corruptOnce || m_corrupted)
        return false;
    m_corrupted = true;
    return true;
}

void FaultState::countSent(qint64 bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bytesSent += bytes;
}

qint64 FaultState::bytesSent() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytesSent;
}

} // namespace OrvaneTest
