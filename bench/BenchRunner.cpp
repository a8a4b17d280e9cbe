/*
 * Runs the download engine over a fixed task list and turns its signals into figures. The
 * constructor routes state changes and per-file completions into two members; run() sums the
 * expected bytes, starts the clock, hands every task to the engine and blocks in a local event
 * loop until the engine finishes or fails. Each Stopped state overwrites the transfer end time, so
 * the last one is kept, and the rest of the total time counts as verification.
 */
#include "BenchRunner.h"

#include "downloader/MultithreadedDownloader.h"
#include "downloader/MultithreadedDownloaderWriter.h"

#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>

using Orvane::AbstractMission;
using Orvane::MultithreadedDownloader;

BenchRunner::BenchRunner(const QQueue<Orvane::DownloadTask> &tasks, int segments, QObject *parent)
    : QObject(parent)
    , m_tasks(tasks)
    , m_downloader(new MultithreadedDownloader(this))
{
    m_downloader->setThreadCount(segments);
    connect(m_downloader, &AbstractMission::stateChanged, this,
            [this](AbstractMission::State state) { onStateChanged(state); });
    connect(m_downloader, &MultithreadedDownloader::taskFinished, this, &BenchRunner::onTaskFinished);
}

void BenchRunner::setReadBufferSize(qint64 bytes)
{
    m_downloader->setReadBufferSize(bytes);
}

void BenchRunner::setQueueLimit(qint64 bytes)
{
    m_downloader->writer()->setQueueLimit(bytes);
}

void BenchRunner::setSpeedLimit(qint64 bytesPerSecond)
{
    m_downloader->setSpeedLimit(bytesPerSecond);
}

BenchRunner::Result BenchRunner::run()
{
    Result result;
    for (const Orvane::DownloadTask &task : qAsConst(m_tasks))
        result.bytes += task.fileSize;
    result.files = m_tasks.size();

    QEventLoop loop;
    // The loop is the lambda's context, so this connection and the next one are dropped when the
    // loop goes out of scope at the end of run().
    connect(m_downloader, &MultithreadedDownloader::downloadFinished, &loop, &QEventLoop::quit);
    connect(m_downloader, &MultithreadedDownloader::failed, &loop, [&](const Orvane::Failure &failure) {
        result.failure = failure.message + QStringLiteral(": ") + failure.detail;
        // A paused download waits for nobody here: give up like a terminal failure.
        loop.quit();
    });
    m_clock.start();
    // Both connections are made before this call, so a failure the engine reports at once is still
    // recorded in result.failure.
    m_downloader->addTasks(m_tasks, 0, result.bytes);
    // The engine may already have stopped or failed inside addTasks; entering the loop then would
    // wait for a signal that never comes.
    if (m_downloader->state() == AbstractMission::Running && result.failure.isEmpty())
        loop.exec();

    result.totalSeconds = m_clock.nsecsElapsed() / 1e9;
    // If no Stopped state was seen, this stays 0, so transfer time is 0 and the whole run counts
    // as verification.
    result.transferSeconds = m_transferEndedNs / 1e9;
    result.verifySeconds = result.totalSeconds - result.transferSeconds;
    // Files that finished more than once show up here: 5 files and 7 taskFinished signals give
    // requeued = 2.
    result.requeued = m_filesFinished - result.files;
    // All four must hold; a failure leaves at least one of them false.
    result.complete = m_downloader->doneBytes() == result.bytes && m_downloader->taskQueue().isEmpty() &&
                      m_downloader->state() == AbstractMission::Stopped && m_filesFinished >= result.files;
    result.peakRssMiB = peakRssMiB();
    result.fetchedBytes = m_downloader->fetchedBytes();
    return result;
}

void BenchRunner::onStateChanged(int state)
{
    // The engine stops after each file's transfer; the last stop ends the
    // transfer of the whole list. What follows it is verification that the
    // transfers did not hide.
    if (state == AbstractMission::Stopped)
        m_transferEndedNs = m_clock.nsecsElapsed();
}

void BenchRunner::onTaskFinished()
{
    ++m_filesFinished;
}

double BenchRunner::peakRssMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpression hwm(QStringLiteral("^VmHWM:\\s+(\\d+)\\s+kB"), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = hwm.match(QString::fromLatin1(status.readAll()));
    // VmHWM is given in kB, so 204800 kB gives 200.0 MiB; -1 when the file or the line is absent.
    return match.hasMatch() ? match.captured(1).toDouble() / 1024.0 : -1;
}
