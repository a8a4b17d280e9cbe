#pragma once

#include "TestHttpServer.h"

#include <mutex>

namespace OrvaneTest {

// Every request the server received, in arrival order; written by server threads,
// read by the test thread.
class RequestLog
{
public:
    void append(const RecordedRequest &request);
    QList<RecordedRequest> all() const;
    QList<RecordedRequest> forPath(const QString &path) const;
    int countFor(const QString &path) const;
    void clear();

private:
    mutable std::mutex m_mutex;
    QList<RecordedRequest> m_requests;
};

} // namespace OrvaneTest
