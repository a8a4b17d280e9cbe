#include "installer/PackageVerifier.h"

#include "platform/Md5Hash.h"

#include <QFile>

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
    Md5Hash hash;
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    qint64 read = 0;
    while ((read = file.read(block.data(), block.size())) > 0) {
        if (cancel && *cancel)
            return false;
        hash.addData(block.constData(), read);
        if (onRead)
            onRead(read);
    }
    return read == 0 && hash.result().toHex() == md5.toLower().toLatin1();
}

} // namespace Orvane
