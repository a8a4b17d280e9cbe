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

} // namespace OrvaneTest
