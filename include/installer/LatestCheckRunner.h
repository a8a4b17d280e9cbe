#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QThreadPool>
#include <QtConcurrent>

#include <atomic>
#include <memory>

namespace Orvane {

// Runs a file check on a reader thread of its own and hands its result back on
// the owner's thread. Only the newest check counts: starting one, or cancel(),
// makes the one under way stop between two blocks read and drops its result.
// One reader, because several files read in parallel from one disk are slower
// than one after the other.
class LatestCheckRunner
{
public:
    LatestCheckRunner();
    // Waits for the reader: tens of GiB are not read to the end for nobody,
    // the check under way is told to stop first.
    ~LatestCheckRunner();
    LatestCheckRunner(const LatestCheckRunner &) = delete;
    LatestCheckRunner &operator=(const LatestCheckRunner &) = delete;

    // Runs `work(cancel)` on the reader thread and `deliver(result)` on
    // `owner`'s thread, unless superseded or cancelled meanwhile. Returns the
    // check's generation, for progress posted from the reader (isCurrent).
    template<typename Result, typename Work, typename Deliver> int run(QObject *owner, Work work, Deliver deliver)
    {
        cancel();
        auto cancelled = std::make_shared<std::atomic_bool>(false);
        m_cancel = cancelled;
        const int generation = m_generation;
        ++m_running;
        auto *watcher = new QFutureWatcher<Result>(owner);
        QObject::connect(watcher, &QFutureWatcherBase::finished, owner,
                         [this, watcher, generation, cancelled, deliver] {
                             watcher->deleteLater();
                             --m_running;
                             if (generation == m_generation && !*cancelled)
                                 deliver(watcher->result());
                         });
        watcher->setFuture(QtConcurrent::run(&m_pool, [work, cancelled] { return work(cancelled.get()); }));
        return generation;
    }

    void cancel();
    bool isBusy() const;
    bool isCurrent(int generation) const;

private:
    QThreadPool m_pool;
    std::shared_ptr<std::atomic_bool> m_cancel;
    int m_generation = 0;
    int m_running = 0;
};

} // namespace Orvane
