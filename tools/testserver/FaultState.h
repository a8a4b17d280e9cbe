#pragma once

#include "TestHttpServer.h"

#include <mutex>

namespace OrvaneTest {

// The faults of one route plus the counters that make "fail the first N",
// "drop N times" and "corrupt once" work when many connections hit the route at once.
class FaultState
{
public:
    explicit FaultState(const FaultPlan &faultPlan);

    const FaultPlan &faultPlan() const;
    // Counts the request; true if it is one of the first failFirst requests.
    bool takeFailure();
    // True (and counted) if this response may still be dropped.
    bool takeDrop();
    // True exactly once, for the first body served, if corruptOnce is set.
    bool takeCorruption();
    // Body bytes handed to the network for this route's answers.
    void countSent(qint64 bytes);
    qint64 bytesSent() const;

private:
    const FaultPlan m_faultPlan;
    mutable std::mutex m_mutex;
    int m_requests = 0;
    int m_drops = 0;
    bool m_corrupted = false;
    qint64 m_bytesSent = 0;
};

} // namespace OrvaneTest
