/*
 * Runs httplib connection tasks on threads started on demand. enqueue starts a worker when queued
 * tasks outnumber idle workers and the ceiling allows it; otherwise it wakes a waiting worker.
 * m_idle counts workers not running a task and is guarded by m_mutex.
 */
#include "ElasticTaskQueue.h"

namespace OrvaneTest {

ElasticTaskQueue::ElasticTaskQueue(size_t maxWorkers)
    : m_maxWorkers(maxWorkers > 0 ? maxWorkers : 1)
{
}

ElasticTaskQueue::~ElasticTaskQueue()
{
    shutdown();
}

void ElasticTaskQueue::enqueue(std::function<void()> task)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tasks.push_back(std::move(task));
    if (m_idle < m_tasks.size() && m_workers.size() < m_maxWorkers) {
        // Counted as idle from the start, so that the next connection does
        // not start a second worker for the same task.
        ++m_idle;
        m_workers.emplace_back([this] { work(); });
    } else {
        m_wake.notify_one();
    }
}

void ElasticTaskQueue::shutdown()
{
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_shutdown = true;
        workers.swap(m_workers);
    }
    m_wake.notify_all();
    for (std::thread &worker : workers)
        worker.join();
}

void ElasticTaskQueue::work()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_shutdown || !m_tasks.empty(); });
        // A worker leaves the idle count when woken, and exits only when shutdown is set and no
        // task is left, so tasks already queued still run.
        --m_idle;
        if (m_tasks.empty())
            return;
        std::function<void()> task = std::move(m_tasks.front());
        m_tasks.pop_front();
        lock.unlock();
        task();
        lock.lock();
        ++m_idle;
    }
}

} // namespace OrvaneTest
