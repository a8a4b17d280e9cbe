#include "installer/PackageVerifier.h"

#include <QCryptographicHash>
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
    if (m_cancel)
        *m_cancel = true;
    m_pool.waitForDone();
}

void PackageVerifier::verify(const QQueue<DownloadTask> &tasks)
{
    if (m_cancel)
        *m_cancel = true;
    auto cancel = std::make_shared<std::atomic_bool>(false);
    m_cancel = cancel;
    const int generation = ++m_generation;
    ++m_running;
    auto *watcher = new QFutureWatcher<QQueue<DownloadTask>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        --m_running;
        if (generation == m_generation)
            emit verified(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(&m_pool, [tasks, cancel] { return missingTasks(tasks, cancel.get()); }));
}

bool PackageVerifier::isBusy() const
{
    return m_running > 0;
}

QQueue<DownloadTask> PackageVerifier::missingTasks(const QQueue<DownloadTask> &tasks, const std::atomic_bool *cancel)
{
    QQueue<DownloadTask> missing;
    for (const DownloadTask &task : tasks) {
        if (!fileMatches(task.filePath, task.md5, cancel))
            missing.enqueue(task);
    }
    return missing;
}

bool PackageVerifier::fileMatches(const QString &filePath, const QString &md5, const std::atomic_bool *cancel,
                                  const std::function<void(qint64)> &onRead)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QCryptographicHash hash(QCryptographicHash::Md5);
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    qint64 read = 0;
    while ((read = file.read(block.data(), block.size())) > 0) {
        if (cancel && *cancel)
            return false;
        hash.addData(block.constData(), int(read));
        if (onRead)
            onRead(read);
    }
    return read == 0 && hash.result().toHex() == md5.toLower().toLatin1();
}

} // namespace Orvane
