#include "FaultState.h"

namespace OrvaneTest {

FaultState::FaultState(const FaultSpec& spec) : m_spec(spec) {}

const FaultSpec& FaultState::spec() const
{
    return m_spec;
}

bool FaultState::takeFailure()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests++ < m_spec.failFirst;
}

bool FaultState::takeDrop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_spec.dropTimes >= 0 && m_drops >= m_spec.dropTimes)
        return false;
    ++m_drops;
    return true;
}

bool FaultState::takeCorruption()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_spec.corruptOnce || m_corrupted)
        return false;
    m_corrupted = true;
    return true;
}

} // namespace OrvaneTest
