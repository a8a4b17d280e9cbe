/*
 * Runs jobs on a pool limited to one thread. cancel() raises the current job's cancel flag, if
 * any, and advances the generation, so isCurrent() is false for every generation taken before it.
 */
#include "installer/LatestCheckRunner.h"

namespace Orvane {

LatestCheckRunner::LatestCheckRunner()
{
    m_pool.setMaxThreadCount(1);
}

LatestCheckRunner::~LatestCheckRunner()
{
    cancel();
    m_pool.waitForDone();
}

void LatestCheckRunner::cancel()
{
    if (m_cancel)
        *m_cancel = true;
    ++m_generation;
}

bool LatestCheckRunner::isBusy() const
{
    return m_running > 0;
}

bool LatestCheckRunner::isCurrent(int generation) const
{
    return generation == m_generation;
}

} // namespace Orvane
