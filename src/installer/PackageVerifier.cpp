#include "installer/PackageVerifier.h"

#include "Utils.h"

#include <QFile>
#include <QFutureWatcher>
#include <QtConcurrent>

namespace Orvane {

PackageVerifier::PackageVerifier(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<QQueue<Orvane::DownloadTask>>("QQueue<Orvane::DownloadTask>");
    // One reader at a time: several files read in parallel from one disk are
    // slower than one after the other.
    m_pool.setMaxThreadCount(1);
}

PackageVerifier::~PackageVerifier()
{
    m_pool.waitForDone();
}

void PackageVerifier::verify(const QQueue<DownloadTask> &tasks)
{
    const int generation = ++m_generation;
    ++m_running;
    auto *watcher = new QFutureWatcher<QQueue<DownloadTask>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        --m_running;
        if (generation == m_generation)
            emit verified(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(&m_pool, &PackageVerifier::missingTasks, tasks));
}

bool PackageVerifier::isBusy() const
{
    return m_running > 0;
}

QQueue<DownloadTask> PackageVerifier::missingTasks(const QQueue<DownloadTask> &tasks)
{
    QQueue<DownloadTask> missing;
    for (const DownloadTask &task : tasks) {
        if (!QFile::exists(task.filePath) || !Utils::IsMd5Match(task.filePath, task.md5))
            missing.enqueue(task);
    }
    return missing;
}

} // namespace Orvane
