#include "downloader/MultithreadedDownloader.h"

#include "downloader/DownloadMission.h"
#include "downloader/DownloadThrottle.h"
#include "downloader/FileVerifier.h"
#include "downloader/HeaderProbe.h"
#include "downloader/MultithreadedDownloaderWriter.h"
#include "downloader/ResumeRecord.h"
#include "downloader/StreamingMd5.h"
#include "platform/Md5Hash.h"
#include "platform/NetworkStatus.h"

#include <QDateTime>
#include <QDebug>
#include <QEventLoop>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QTimerEvent>
#include <QUrlQuery>

namespace Orvane {

MultithreadedDownloader::MultithreadedDownloader(QObject *parent)
    : AbstractMission(parent)
    , m_manager(new QNetworkAccessManager(this))
    , m_writer(new MultithreadedDownloaderWriter(this))
    , m_threadCount(qMax(1, 2 * QThread::idealThreadCount()))
    , m_inactivityTimeout(DownloadMission::DefaultInactivityTimeout)
    , m_throttle(new DownloadThrottle(this))
    , m_retryPause(DownloadMission::DefaultRetryPause)
    , m_probe(std::make_unique<HeaderProbe>(m_manager))
    , m_verifier(new FileVerifier(this))
{
    registerDownloadTypes();
    m_probe->setTimeout(DefaultProbeTimeout);
    connect(m_verifier, &FileVerifier::verified, this, &MultithreadedDownloader::onVerified);
    m_startTimer.setSingleShot(true);
    connect(&m_startTimer, &QTimer::timeout, this, [this] { emit startTaskSignal(m_delayedTask); });
    // Queued: the writer reports from its own thread.
    connect(m_writer, &MultithreadedDownloaderWriter::writeFailed, this, &MultithreadedDownloader::onWriteFailed,
            Qt::QueuedConnection);
    connect(this, &MultithreadedDownloader::startTaskSignal, this, &MultithreadedDownloader::startTask,
            Qt::DirectConnection);
    connect(this, &MultithreadedDownloader::taskFinished, this, &MultithreadedDownloader::handleTaskResult);
    connect(&m_networkTimer, &QTimer::timeout, this, &MultithreadedDownloader::checkNetworkStatus);
    m_networkTimer.start(m_networkCheckInterval);
}

MultithreadedDownloader::~MultithreadedDownloader()
{
    m_networkTimer.stop();
    // A check still reading a file must not outlive the downloader.
    m_verifier->abandon();
    // Nobody will read the file any more: end the writer at once instead of
    // waiting for its queue.
    m_writer->discardPending();
    if (state() == Running)
        stop();
}

void MultithreadedDownloader::setThreadCount(int count)
{
    m_threadCount = qMax(1, count);
}

int MultithreadedDownloader::threadCount() const
{
    return m_threadCount;
}

ErrorCode MultithreadedDownloader::addTasks(QQueue<DownloadTask> &tasks, qint64 done, qint64 total)
{
    m_taskQueue = tasks;
    m_verifyFailures.clear();
    m_lengthFailures.clear();
    m_probeFailures = 0;
    m_doneBytes = done;
    m_totalBytes = total;
    if (!m_taskQueue.isEmpty())
        emit startTaskSignal(m_taskQueue.dequeue());
    return Success;
}

void MultithreadedDownloader::startTask(const DownloadTask &task)
{
    if (m_holdQueue) {
        // The player paused between two files: nothing starts until start().
        m_taskQueue.prepend(task);
        return;
    }
    // A file is under way again: a check that ends later leaves its verdict
    // to the normal end of that file instead of starting anything itself.
    m_idleUntilVerified = false;
    if (state() == Stopped) {
        if (task.filePath != m_currentTask.filePath)
            m_probeFailures = 0;
        m_currentTask = task;
        const quint64 stops = m_stops;
        const ErrorCode prepared = prepareTask();
        // The probe waits in an event loop: a check that failed for the last
        // time may have given the download up meanwhile.
        if (m_stops != stops)
            return;
        if (prepared != Success) {
            qDebug() << "加载任务失败";
            retryProbeOrGiveUp();
            return;
        }
        m_probeFailures = 0;
        const ErrorCode code = start();
        if (code != Success)
            qDebug() << "开始之后下载出错：" << code;
        // The file cannot be created or sized: nothing a later retry would mend.
        if (code == RuntimeError)
            giveUp(writeFailure());
        return;
    }
    if (state() == Paused) {
        const ErrorCode code = start();
        if (code != Success)
            qDebug() << "Paused 开始之后下载出错：" << code;
        return;
    }
    // Running: the file in progress goes on; a different file is fetched next
    // instead of being lost.
    if (task.filePath != m_currentTask.filePath)
        m_taskQueue.prepend(task);
    qDebug() << Q_FUNC_INFO << "任务不是停止的，有问题" << task.url;
}

QUrl MultithreadedDownloader::taskUrl() const
{
    return urlFor(m_currentTask);
}

QUrl MultithreadedDownloader::urlFor(const DownloadTask &task)
{
    QUrl url(task.url, QUrl::TolerantMode);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("v"), task.md5);
    url.setQuery(query);
    return url;
}

void MultithreadedDownloader::probeAhead()
{
    // The next file's header probe goes out while this file downloads, so
    // that the next file starts without waiting for it: many small files
    // then cost little more than one large one.
    if (!m_taskQueue.isEmpty())
        m_probe->probeAhead(urlFor(m_taskQueue.head()));
}

ErrorCode MultithreadedDownloader::prepareTask()
{
    setUrl(taskUrl());
    const HeaderProbe::Result probe = m_probe->probe(m_url);
    m_acceptRanges = probe.acceptRanges;
    if (!probe.ok) {
        m_probeProblem = probe.problem;
        return RemoteFileInfoInvalid;
    }
    // The manifest's size is the one counted in the progress and the space
    // check: a file of another length would take the progress past its end
    // and could only fail its MD5 after the whole transfer.
    if (m_currentTask.fileSize > 0 && probe.length != m_currentTask.fileSize) {
        m_probeProblem =
            QStringLiteral("the server names %1 bytes, the manifest %2").arg(probe.length).arg(m_currentTask.fileSize);
        return RemoteFileInfoInvalid;
    }
    m_writer->close();
    m_writer->setFileName(m_currentTask.filePath);
    m_writer->setSize(probe.length);
    // Without ranges a file cannot be continued: it always starts over.
    m_writer->setResumeKey(m_acceptRanges ? m_currentTask.md5 : QString());
    return Success;
}

ErrorCode MultithreadedDownloader::start()
{
    m_pausedByOwner = false;
    if (m_holdQueue) {
        // Paused between two files: the queue goes on with the next one.
        m_holdQueue = false;
        announce(Running);
        if (!m_startTimer.isActive() && !m_taskQueue.isEmpty())
            emit startTaskSignal(m_taskQueue.dequeue());
        return Success;
    }
    if (m_writer->fileName().isEmpty() || m_writer->size() <= 0 || m_url.isEmpty())
        return NotAvailable;
    switch (state()) {
    case Stopped:
        if (!m_writer->open())
            return RuntimeError;
        createMissions();
        setFinished(false);
        probeAhead();
        break;
    case Paused:
        if (!m_writer->open())
            return RuntimeError;
        resumeMissions();
        break;
    case Running:
        qDebug() << Q_FUNC_INFO << "任务不是停止的，有问题";
        // A mission of a file without range support pauses itself on an error
        // while the download stays Running; starting again revives it.
        resumeMissions();
        break;
    }
    startProgressTimer();
    enterState(Running);
    return Success;
}

void MultithreadedDownloader::createMissions()
{
    m_schedule.clear();
    if (!m_acceptRanges) {
        createMission(0, -1);
        return;
    }
    m_schedule.plan(m_writer->size(), m_writer->resumedExtents(), m_threadCount);
    if (!m_schedule.hasNext()) {
        // Everything was written before the launcher stopped: only the check is left.
        qDebug() << "resumed file complete:" << m_currentTask.filePath;
        QMetaObject::invokeMethod(
            this, [this] { fileTransferred(); }, Qt::QueuedConnection);
        return;
    }
    const int count = qMin(m_threadCount, m_schedule.remaining());
    for (int i = 0; i < count; ++i) {
        const PieceSchedule::Range piece = m_schedule.takeNext();
        createMission(piece.first, piece.second);
    }
}

void MultithreadedDownloader::createMission(qint64 startPos, qint64 endPos)
{
    auto *mission = new DownloadMission(this);
    connect(mission, &DownloadMission::finished, this, &MultithreadedDownloader::on_missionFinished);
    connect(mission, &DownloadMission::replyError, this, &MultithreadedDownloader::errorHanding);
    // Queued: the missions are replaced, which must not happen inside their own call.
    connect(mission, &DownloadMission::rangeRefused, this, &MultithreadedDownloader::onRangeRefused,
            Qt::QueuedConnection);
    connect(
        mission, &DownloadMission::lengthMismatch, this,
        [this, sender = QPointer<DownloadMission>(mission)] { onLengthMismatch(sender); }, Qt::QueuedConnection);
    mission->setManager(m_manager);
    mission->setThrottle(m_throttle);
    mission->setRetryPause(m_retryPause);
    mission->setWriter(m_writer);
    mission->setRange(startPos, endPos);
    mission->setUrl(m_url);
    mission->setInactivityTimeout(m_inactivityTimeout);
    mission->setReadBufferSize(m_readBufferSize);
    m_missions.append(mission);
    mission->start();
}

void MultithreadedDownloader::resumeMissions()
{
    for (DownloadMission *mission : qAsConst(m_missions)) {
        if (!mission->isFinished() && mission->state() != Running) {
            // A resume (the player's click, the network back) is a fresh
            // start: a connection that spent its retries before the pause
            // would otherwise give up at its first hiccup afterwards, with a
            // second warning and the download paused again.
            mission->resetRetries();
            mission->start();
        }
    }
}

bool MultithreadedDownloader::hasPausedMission() const
{
    for (const DownloadMission *mission : m_missions) {
        if (mission->state() == Paused)
            return true;
    }
    return false;
}

ErrorCode MultithreadedDownloader::pause()
{
    // Only the owner calls this, for the player: the network's return must
    // not undo it, as it undoes a pause that an error made.
    m_pausedByOwner = true;
    return pauseTransfers();
}

ErrorCode MultithreadedDownloader::pauseTransfers()
{
    if (m_betweenFiles || m_startTimer.isActive()) {
        // No file is open, but the queue is under way: hold it, or the next
        // file would start behind a paused look.
        m_holdQueue = true;
        announce(Paused);
        return Success;
    }
    if (state() != Running)
        return Success;
    if (!m_acceptRanges) {
        qWarning() << ": Pause is not available";
        return NotAvailable;
    }
    for (DownloadMission *mission : qAsConst(m_missions)) {
        if (!mission->isFinished())
            mission->pause();
    }
    enterState(Paused);
    return Success;
}

ErrorCode MultithreadedDownloader::stop()
{
    ++m_stops;
    closeFile();
    m_betweenFiles = false;
    m_holdQueue = false;
    m_pausedByOwner = false;
    announce(Stopped);
    return Success;
}

void MultithreadedDownloader::closeFile()
{
    if (m_startTimer.isActive()) {
        // A file waiting for its retry is still to be fetched.
        m_startTimer.stop();
        m_taskQueue.prepend(m_delayedTask);
    }
    m_stopping = true;
    stopProgressTimer();
    for (DownloadMission *mission : qAsConst(m_missions)) {
        mission->disconnect(this);
        if (mission->state() != Stopped)
            mission->stop();
        mission->deleteLater();
    }
    m_missions.clear();
    m_schedule.clear();
    waitForWriter();
    m_writer->close();
    m_finishedCount = 0;
    m_writer->setFileName(QString());
    m_writer->setSize(0);
    m_stopping = false;
    setState(Stopped);
}

void MultithreadedDownloader::waitForWriter()
{
    if (!m_writer->isRunning())
        return;
    // Nobody writes any more: let the thread end as soon as its queue is empty.
    m_writer->finishWhenIdle();
    // Polled, not connected to QThread::finished: that signal comes from the
    // writer's own thread as a queued call to this short-lived loop, and a
    // call still in flight when the loop ends leaked its slot object (seen by
    // LeakSanitizer). finished() also comes a moment before isRunning() turns
    // false, so the poll was needed anyway.
    QEventLoop loop;
    QTimer poll;
    connect(&poll, &QTimer::timeout, &loop, [this, &loop] {
        if (!m_writer->isRunning())
            loop.quit();
    });
    poll.start(20);
    if (m_writer->isRunning())
        loop.exec();
}

void MultithreadedDownloader::on_missionFinished()
{
    auto *mission = qobject_cast<DownloadMission *>(sender());
    if (mission && m_acceptRanges && m_schedule.hasNext()) {
        // The connection goes on with the next piece of the file.
        m_schedule.pieceDone(mission->bytesReceived());
        m_fetchedBytes += mission->bytesReceived();
        const PieceSchedule::Range piece = m_schedule.takeNext();
        mission->setRange(piece.first, piece.second);
        mission->start();
        return;
    }
    QMutexLocker lock(&m_mutex);
    ++m_finishedCount;
    if (m_finishedCount < m_missions.size())
        return;
    lock.unlock();
    fileTransferred();
}

void MultithreadedDownloader::fileTransferred()
{
    QMutexLocker lock(&m_mutex);
    for (const DownloadMission *mission : qAsConst(m_missions))
        m_fetchedBytes += mission->bytesReceived();
    m_doneBytes += receivedBytes();
    // Between two files the download as a whole goes on: only the file is
    // closed, and nobody hears of a stop. A pause while the writer drains
    // holds the next file back.
    m_betweenFiles = true;
    const quint64 stops = m_stops;
    closeFile();
    // Given up or stopped while the writer drained: nothing goes on.
    if (m_stops != stops)
        return;
    if (m_writer->hasFailed()) {
        // The last chunks did not reach the disk: the file is not complete,
        // and fetching it again would fail the same way.
        m_doneBytes -= m_currentTask.fileSize;
        m_taskQueue.prepend(m_currentTask);
        giveUp(writeFailure());
        return;
    }
    emit taskFinished(Success);
}

void MultithreadedDownloader::handleTaskResult(ErrorCode result)
{
    Q_UNUSED(result)
    qDebug() << "任务完成" << m_currentTask.url;
    verifyInBackground(m_currentTask);
    emit downloadProgress(m_doneBytes, m_totalBytes);
    startNextOrFinish();
}

void MultithreadedDownloader::startNextOrFinish()
{
    m_idleUntilVerified = false;
    if (!m_taskQueue.isEmpty()) {
        const DownloadTask next = m_taskQueue.dequeue();
        const int failures = m_verifyFailures.value(next.filePath);
        // A file that failed its check comes back after a growing pause: a
        // server that keeps sending a wrong file is not hammered.
        if (failures > 0)
            startLater(next, m_retryPause << qMin(failures - 1, 10));
        else
            emit startTaskSignal(next);
        return;
    }
    // The last word belongs to the last check: a wrong file fetched again.
    if (!m_verifier->isBusy()) {
        m_betweenFiles = false;
        m_holdQueue = false;
        announce(Stopped);
        emit downloadFinished();
    } else
        m_idleUntilVerified = true;
}

void MultithreadedDownloader::verifyInBackground(const DownloadTask &task)
{
    // Most of the file was hashed while it was written; the rest is read on a
    // pool thread while the next file downloads, so the window never waits
    // for a whole file's MD5.
    m_verifier->verify(task, m_writer->takeDigest(task.filePath));
}

void MultithreadedDownloader::setReadBufferSize(qint64 size)
{
    m_readBufferSize = size;
    for (DownloadMission *mission : qAsConst(m_missions))
        mission->setReadBufferSize(size);
}

void MultithreadedDownloader::setSpeedLimit(qint64 bytesPerSecond)
{
    m_throttle->setRate(bytesPerSecond);
}

qint64 MultithreadedDownloader::speedLimit() const
{
    return m_throttle->rate();
}

void MultithreadedDownloader::setRetryPause(int ms)
{
    m_retryPause = qMax(0, ms);
    for (DownloadMission *mission : qAsConst(m_missions))
        mission->setRetryPause(m_retryPause);
}

void MultithreadedDownloader::setInactivityTimeout(int ms)
{
    m_inactivityTimeout = ms;
    for (DownloadMission *mission : qAsConst(m_missions))
        mission->setInactivityTimeout(ms);
}

void MultithreadedDownloader::setProbeTimeout(int ms)
{
    m_probe->setTimeout(ms);
}

void MultithreadedDownloader::setNetworkCheckInterval(int ms)
{
    m_networkCheckInterval = ms;
    m_networkTimer.start(ms);
}

void MultithreadedDownloader::setErrorInterval(int ms)
{
    m_errorInterval = ms;
}

qint64 MultithreadedDownloader::doneBytes() const
{
    return m_doneBytes;
}

qint64 MultithreadedDownloader::totalBytes() const
{
    return m_totalBytes;
}

bool MultithreadedDownloader::acceptRanges() const
{
    return m_acceptRanges;
}

DownloadTask MultithreadedDownloader::currentTask() const
{
    return m_currentTask;
}

QQueue<DownloadTask> MultithreadedDownloader::taskQueue() const
{
    return m_taskQueue;
}

QList<DownloadMission *> MultithreadedDownloader::missions() const
{
    return m_missions;
}

MultithreadedDownloaderWriter *MultithreadedDownloader::writer() const
{
    return m_writer;
}

QNetworkAccessManager *MultithreadedDownloader::manager() const
{
    return m_manager;
}

qint64 MultithreadedDownloader::fetchedBytes() const
{
    qint64 sum = m_fetchedBytes;
    for (const DownloadMission *mission : m_missions)
        sum += mission->bytesReceived();
    return sum;
}

qint64 MultithreadedDownloader::receivedBytes() const
{
    // What the current file holds: resumed from an earlier run, pieces
    // finished, and what the running pieces have received.
    qint64 sum = m_schedule.doneBytes();
    for (const DownloadMission *mission : m_missions)
        sum += mission->bytesReceived();
    return sum;
}

void MultithreadedDownloader::startProgressTimer()
{
    if (m_progressTimer == 0)
        m_progressTimer = startTimer(1000, Qt::CoarseTimer);
}

void MultithreadedDownloader::stopProgressTimer()
{
    if (m_progressTimer != 0)
        killTimer(m_progressTimer);
    m_progressTimer = 0;
}

void MultithreadedDownloader::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_progressTimer) {
        AbstractMission::timerEvent(event);
        return;
    }
    emit downloadProgress(m_doneBytes + receivedBytes(), m_totalBytes);
}

void MultithreadedDownloader::enterState(State state)
{
    setState(state);
    if (state == Running)
        m_betweenFiles = false;
    announce(state);
}

void MultithreadedDownloader::announce(State state)
{
    if (m_announced == state)
        return;
    m_announced = state;
    emit stateChanged(state);
}

AbstractMission::State MultithreadedDownloader::downloadState() const
{
    return m_announced;
}

} // namespace Orvane
