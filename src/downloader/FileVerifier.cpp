#include "downloader/FileVerifier.h"

#include "downloader/StreamingMd5.h"
#include "platform/Md5Hash.h"
#include "platform/Platform.h"

#include <QtConcurrent/QtConcurrentRun>

namespace Orvane {

FileVerifier::FileVerifier(QObject *parent)
    : QObject(parent)
{
    m_pool.setMaxThreadCount(1);
    m_wholeFilePool.setMaxThreadCount(1);
}

FileVerifier::~FileVerifier()
{
    abandon();
}

void FileVerifier::verify(const DownloadTask &task, std::shared_ptr<StreamingMd5> digest)
{
    auto *watcher = new QFutureWatcher<QString>(this);
    m_checks.append(watcher);
    connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher, task] {
        // No longer busy by the time the verdict is heard: whoever hears it
        // may ask whether the last check has ended.
        m_checks.removeOne(watcher);
        watcher->deleteLater();
        emit verified(task, watcher->result());
    });
    const QString path = task.filePath;
    if (!digest) {
        watcher->setFuture(QtConcurrent::run(&m_wholeFilePool, [path] {
            // Reading a whole file back must not slow the transfers down.
            Platform::lowerCurrentThreadPriority();
            return Md5Hash::ofFile(path);
        }));
        return;
    }
    // What is left of a streamed digest is little, and the player waits for
    // it when it is the last file: it runs above normal where allowed.
    watcher->setFuture(QtConcurrent::run(&m_pool, [digest, path] {
        Platform::raiseCurrentThreadPriority();
        const QString streamed = digest->finish();
        return streamed.isEmpty() ? Md5Hash::ofFile(path) : streamed;
    }));
}

bool FileVerifier::isBusy() const
{
    return !m_checks.isEmpty();
}

void FileVerifier::abandon()
{
    for (QFutureWatcher<QString> *watcher : qAsConst(m_checks)) {
        watcher->disconnect(this);
        watcher->waitForFinished();
    }
}

} // namespace Orvane
