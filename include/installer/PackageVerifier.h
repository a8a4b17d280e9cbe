#pragma once

#include "downloader/DownloadTask.h"
#include "installer/LatestCheckRunner.h"

#include <QObject>
#include <QQueue>

#include <atomic>

namespace Orvane {

// Checks the package files already on disk (present, MD5 right) on a thread of
// its own: a real game's packages are tens of GiB, and the window must keep
// painting while they are read. The result arrives as a signal on the thread
// that owns the verifier.
class PackageVerifier : public QObject
{
    Q_OBJECT
public:
    explicit PackageVerifier(QObject *parent = nullptr);
    ~PackageVerifier() override;

    // Starts checking `tasks`; a check still running is superseded (its result
    // is dropped).
    void verify(const QQueue<DownloadTask> &tasks);
    bool isBusy() const;
    // The check under way stops between two blocks read; no result follows.
    void cancel();

    // The same test, on the calling thread: missing or mismatching files, in
    // order. A set `cancel` ends it between two blocks read.
    static QQueue<DownloadTask> missingTasks(const QQueue<DownloadTask> &tasks,
                                             const std::atomic_bool *cancel = nullptr);

signals:
    void verified(const QQueue<Orvane::DownloadTask> &missing);

private:
    LatestCheckRunner m_runner;
};

} // namespace Orvane
