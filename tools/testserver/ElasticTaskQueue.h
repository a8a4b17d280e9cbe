#pragma once

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace OrvaneTest {

// httplib gives each connection a worker for the connection's whole life. A
// fixed pool lets a few dozen idle or slow clients take every worker, and the
// next client waits behind them. This queue starts another worker whenever
// none is free, up to a ceiling, so a waiting connection never delays a new
// one until that many are open at once.
class ElasticTaskQueue : public httplib::TaskQueue
{
public:
    explicit ElasticTaskQueue(size_t maxWorkers);
    ~ElasticTaskQueue() override;

    void enqueue(std::function<void()> task) override;
    // Runs what is queued, then joins every worker.
    void shutdown() override;

private:
    void work();

    const size_t m_maxWorkers;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    std::vector<std::thread> m_workers;
    size_t m_idle = 0;
    bool m_shutdown = false;
};

} // namespace OrvaneTest
