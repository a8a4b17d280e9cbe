/*
 * Keeps recorded requests in one list under one mutex; every accessor locks it, and all and
 * forPath return copies, so callers read without holding the lock.
 */
#include "RequestLog.h"

#include "RouteTable.h"

namespace OrvaneTest {

void RequestLog::append(const RecordedRequest &request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.append(request);
}

QList<RecordedRequest> RequestLog::all() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

QList<RecordedRequest> RequestLog::forPath(const QString &path) const
{
    // The query is dropped and a leading '/' added first, so "a?x=1" matches requests recorded
    // with path "/a".
    const QByteArray key = RouteTable::routeKey(path).toUtf8();
    QList<RecordedRequest> matching;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const RecordedRequest &request : m_requests) {
        if (request.path == key)
            matching.append(request);
    }
    return matching;
}

int RequestLog::countFor(const QString &path) const
{
    return forPath(path).size();
}

void RequestLog::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
}

} // namespace OrvaneTest
