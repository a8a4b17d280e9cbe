#pragma once

#include "downloader/DownloadTask.h"

#include <QElapsedTimer>
#include <QObject>
#include <QQueue>

namespace Orvane {
class MultithreadedDownloader;
}

// Drives the real download engine over a list of files and measures it: the
// time spent transferring, the time spent verifying (between the end of a
// file's transfer and the engine's progress report after its MD5 check), and
// the process's peak resident memory.
class BenchRunner : public QObject
{
    Q_OBJECT
public:
    struct Result
    {
        int files = 0;
        qint64 bytes = 0;
        double transferSeconds = 0;
        double verifySeconds = 0;
        double totalSeconds = 0;
        double peakRssMiB = 0;
        int requeued = 0;
        bool complete = false;
    };

    BenchRunner(const QQueue<Orvane::DownloadTask> &tasks, int segments, QObject *parent = nullptr);

    void setReadBufferSize(qint64 bytes);
    void setQueueLimit(qint64 bytes);

    // Runs the download to its end and returns the figures.
    Result run();

    static double peakRssMiB();

private:
    void onStateChanged(int state);
    void onProgress();
    void onTaskFinished();

    QQueue<Orvane::DownloadTask> m_tasks;
    Orvane::MultithreadedDownloader *m_downloader;
    QElapsedTimer m_clock;
    qint64 m_transferEndedNs = -1;
    qint64 m_verifyNs = 0;
    int m_filesFinished = 0;
};
