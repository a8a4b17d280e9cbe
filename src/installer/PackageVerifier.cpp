/*
 * Checks downloaded files against their MD5 on a background runner, and emits verified() with the
 * tasks whose file is missing or differs. The lambda takes its own copy of the task queue. The
 * runner's cancel flag is passed on to each file's hash check. The queue type is registered so it
 * can travel in a queued signal.
 */
#include "installer/PackageVerifier.h"

#include "platform/Md5Hash.h"

namespace Orvane {

PackageVerifier::PackageVerifier(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<QQueue<Orvane::DownloadTask>>("QQueue<Orvane::DownloadTask>");
}

PackageVerifier::~PackageVerifier() = default;

void PackageVerifier::verify(const QQueue<DownloadTask> &tasks)
{
    m_runner.run<QQueue<DownloadTask>>(
        this, [tasks](const std::atomic_bool *cancel) { return missingTasks(tasks, cancel); },
        [this](const QQueue<DownloadTask> &missing) { emit verified(missing); });
}

bool PackageVerifier::isBusy() const
{
    return m_runner.isBusy();
}

void PackageVerifier::cancel()
{
    m_runner.cancel();
}

QQueue<DownloadTask> PackageVerifier::missingTasks(const QQueue<DownloadTask> &tasks, const std::atomic_bool *cancel)
{
    QQueue<DownloadTask> missing;
    for (const DownloadTask &task : tasks) {
        if (!Md5Hash::fileMatches(task.filePath, task.md5, cancel))
            missing.enqueue(task);
    }
    return missing;
}

} // namespace Orvane
