#pragma once

#include "downloader/DownloadTask.h"

#include <QElapsedTimer>
#include <QObject>
#include <QQueue>

namespace Orvane {
class MultithreadedDownloader;
}

// Drives the real download engine over a list of files and measures it: the
// transfer time (until the last file's transfer has ended), the verification
// time that the transfers did not hide (from then until the engine reports the
// download finished, every file checked), and the process's peak resident
// memory.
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
        QString failure; // what the engine reported when it gave up
        qint64 fetchedBytes = 0; // written from the network (a continued file's earlier bytes not included)
    };

    BenchRunner(const QQueue<Orvane::DownloadTask> &tasks, int segments, QObject *parent = nullptr);

    void setReadBufferSize(qint64 bytes);
    void setQueueLimit(qint64 bytes);
    void setSpeedLimit(qint64 bytesPerSecond);

    // Runs the download to its end and returns the figures.
    Result run();

    static double peakRssMiB();

private:
    void onStateChanged(int state);
    void onTaskFinished();

    QQueue<Orvane::DownloadTask> m_tasks;
    Orvane::MultithreadedDownloader *m_downloader;
    QElapsedTimer m_clock;
    qint64 m_transferEndedNs = 0;
    int m_filesFinished = 0;
};
