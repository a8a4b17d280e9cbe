#include "FaultState.h"

namespace OrvaneTest {

FaultState::FaultState(const FaultSpec& faultSpec) : m_faultSpec(faultSpec) {}

const FaultSpec& FaultState::faultSpec() const
{
    return m_faultSpec;
}

bool FaultState::takeFailure()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests++ < m_faultSpec.failFirst;
}

bool FaultState::takeDrop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_faultSpec.dropTimes >= 0 && m_drops >= m_faultSpec.dropTimes)
        return false;
    ++m_drops;
    return true;
}

bool FaultState::takeCorruption()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_faultSpec.corruptOnce || m_corrupted)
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
