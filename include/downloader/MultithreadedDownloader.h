#pragma once

#include "downloader/AbstractMission.h"
#include "downloader/DownloadTask.h"
#include "downloader/PieceSchedule.h"
#include "reporting/Failure.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QNetworkReply>
#include <QQueue>
#include <QTimer>

#include <memory>

class QNetworkAccessManager;

namespace Orvane {

class DownloadMission;
class DownloadThrottle;
class FileVerifier;
class HeaderProbe;
class MultithreadedDownloaderWriter;

// Downloads a queue of package files one after the other. Each file is probed
// with HEAD (length, name, range support; the next file's probe goes out while
// the current file downloads, over the same kept-alive connections) and fetched over threadCount
// parallel connections (one DownloadMission each): a small file in equal byte
// ranges, one per connection; a larger one in pieces of 1 to 4 MiB taken in file
// order, a connection that finishes its piece taking the next, so the file
// grows from its start at the full rate and its MD5 is hashed right behind the
// transfer. Everything goes through one MultithreadedDownloaderWriter, which
// keeps a resume record beside the file, so a file interrupted by a crash or a
// kill continues at the next start from what was flushed. Each file is verified
// by MD5; a wrong file goes to the back of the queue, at most MaxRetries times.
// A server that advertises ranges but does not honour them gets the file over
// one whole-file connection. All HTTP work runs on the thread that owns the
// object (the GUI thread); disk writes run on the writer's thread, hashing on
// a thread that follows it, and what is left of a file's MD5 after its
// transfer is finished on a pool thread while the next file downloads.
// downloadFinished() comes once every file has passed.
//
// The engine shows no message itself: whatever the user or the publisher must
// hear of comes out of failed() as an Orvane::Failure, which the owner hands
// to FailureReporter::report().
class MultithreadedDownloader : public AbstractMission
{
    Q_OBJECT
public:
    // The type of error(); nothing emits it.
    enum Error { NoError = 0, HeaderProbeFailed, FileOpenFailed, NetworkFailure, VerificationFailed };
    Q_ENUM(Error)

    static constexpr int DefaultNetworkCheckInterval = 100;
    static constexpr int DefaultErrorInterval = 2000;
    // A server that accepts the connection but never answers the HEAD request
    // must not hold the launcher in the probe's wait: after 20 s the probe fails
    // like one with unusable headers.
    static constexpr int DefaultProbeTimeout = 20000;
    // What the network layer may buffer per connection before the engine reads
    // it; together with the writer's queue limit this bounds memory.
    static constexpr qint64 DefaultReadBufferSize = 1024 * 1024;

    explicit MultithreadedDownloader(QObject *parent = nullptr);
    ~MultithreadedDownloader() override;

    void setThreadCount(int count);
    int threadCount() const;
    ErrorCode addTasks(QQueue<DownloadTask> &tasks, qint64 done, qint64 total);
    // Header probe of the current task: name, length and range support of the
    // file; on success the writer is set up for it. RemoteFileInfoInvalid when
    // the headers name no file or no positive length, or the server does not
    // answer in time.
    ErrorCode prepareTask();
    // Passed on to the reply of every current and future mission.
    void setReadBufferSize(qint64 size);
    // Download speed limit over all connections together, in bytes per
    // second; 0 = unlimited (the default). Takes effect at once, also in the
    // middle of a file: the connections stop reading while the limit is
    // used up, nothing sleeps.
    void setSpeedLimit(qint64 bytesPerSecond);
    qint64 speedLimit() const;
    // Pause before the first automatic retry of a failing connection, header
    // probe or file; each further retry of the same thing waits twice as long.
    void setRetryPause(int ms);
    // How often a file may fail its MD5 check and be fetched again, a header
    // probe fail and be repeated, before the download gives up.
    static constexpr int MaxRetries = 3;
    // The largest piece a file is fetched in (PieceSchedule).
    static constexpr qint64 PieceSize = PieceSchedule::PieceSize;
    // Bytes written from the network since construction (a resumed file's
    // earlier bytes not included).
    qint64 fetchedBytes() const;

    void setInactivityTimeout(int ms);
    void setProbeTimeout(int ms);
    void setNetworkCheckInterval(int ms);
    void setErrorInterval(int ms);

    // The state of the download as a whole, as stateChanged() announced it.
    // state() is that of the current file: Stopped for a moment between two
    // files, while the download goes on and stays Running here.
    State downloadState() const;

    qint64 doneBytes() const;
    qint64 totalBytes() const;
    bool acceptRanges() const;
    DownloadTask currentTask() const;
    QQueue<DownloadTask> taskQueue() const;
    QList<DownloadMission *> missions() const;
    MultithreadedDownloaderWriter *writer() const;
    QNetworkAccessManager *manager() const;

public slots:
    ErrorCode start() override;
    ErrorCode pause() override;
    ErrorCode stop() override;

    void errorHanding(QNetworkReply::NetworkError err);
    void handleTaskResult(ErrorCode result);
    void on_missionFinished();
    void networkErrorOccurred();
    void startTask(const DownloadTask &task);

signals:
    void error(MultithreadedDownloader::Error err);
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void downloadFinished();
    void startTaskSignal(DownloadTask tasks);
    void taskFinished(ErrorCode result);
    // Something the user (and, where failure.report is set, the logging
    // service) must hear of; connect it to FailureReporter::report().
    // - A dropped connection (RemoteHostClosedError) or a refused one
    //   (ContentAccessDenied): the download is paused, failure.userText is the
    //   warning to show, nothing is reported to the logging service. The same
    //   error kind again within the error interval (2000 ms) emits nothing.
    // - Any other error that pauses the download while the machine is online
    //   (after the connection's own retries): the same, with a general
    //   warning. Offline, the download waits silently for the network.
    // - A terminal failure (the disk refuses a write, a file that fails its
    //   MD5 check after every retry, a header probe that never succeeds, a
    //   server that keeps answering for a file of another length): the
    //   queue ends in Stopped and nothing more happens until new tasks arrive;
    //   this signal is the only word of it.
    void failed(const Orvane::Failure &failure);

protected:
    void timerEvent(QTimerEvent *event) override;

private slots:
    void checkNetworkStatus();

private:
    QUrl taskUrl() const;
    static QUrl urlFor(const DownloadTask &task);
    void probeAhead();
    void createMissions();
    // Every piece of the current file has arrived: close it and check it.
    void fileTransferred();
    void createMission(qint64 startPos, qint64 endPos);
    void resumeMissions();
    bool hasPausedMission() const;
    qint64 receivedBytes() const;
    void startProgressTimer();
    void stopProgressTimer();
    void waitForWriter();
    void enterState(State state);
    void announce(State state);
    // Pauses the transfers (an error, or the owner's pause).
    ErrorCode pauseTransfers();
    // Closes the current file and ends its connections; the queue stays.
    void closeFile();
    bool isDebounced(QNetworkReply::NetworkError err);
    Failure userWarning(const QString &text, const QString &detail) const;
    Failure writeFailure() const;
    void onRangeRefused();
    // A reply named another length than the probe found (the file changed
    // on the server, or the server lies): the file is stopped and probed
    // again after a pause, at most MaxRetries times, then given up.
    void onLengthMismatch(DownloadMission *mission);
    void onWriteFailed();
    void retryProbeOrGiveUp();
    void startLater(const DownloadTask &task, int ms);
    // Ends the queue for good: Stopped, what was under way back at the head
    // of the queue, and the failure emitted.
    void giveUp(const Failure &failure);
    void verifyInBackground(const DownloadTask &task);
    void onVerified(const DownloadTask &task, const QString &digest);
    void startNextOrFinish();
    static bool compareMd5(const QString &filePath, const QString &digest, const QString &md5);

    int m_networkCheckInterval = DefaultNetworkCheckInterval;
    int m_errorInterval = DefaultErrorInterval;
    QNetworkAccessManager *m_manager = nullptr;
    MultithreadedDownloaderWriter *m_writer = nullptr;
    QTimer m_networkTimer;
    bool m_networkOnline = true;
    QHash<QNetworkReply::NetworkError, qint64> m_lastErrorTime;
    int m_threadCount = 1;
    int m_finishedCount = 0;
    int m_progressTimer = 0;
    QMutex m_mutex;
    bool m_acceptRanges = false;
    QList<DownloadMission *> m_missions;
    QQueue<DownloadTask> m_taskQueue;
    DownloadTask m_currentTask;
    qint64 m_totalBytes = 0;
    qint64 m_doneBytes = 0;
    PieceSchedule m_schedule; // of the current file
    qint64 m_fetchedBytes = 0;

    int m_inactivityTimeout;
    qint64 m_readBufferSize = DefaultReadBufferSize;
    DownloadThrottle *m_throttle = nullptr;
    int m_retryPause = 1000;
    // A probe that failed, or a file that failed its check, starts again
    // after a pause: the task waits here meanwhile.
    QTimer m_startTimer;
    DownloadTask m_delayedTask;
    int m_probeFailures = 0;
    QString m_probeProblem;
    QHash<QString, int> m_verifyFailures; // file path -> failed checks
    QHash<QString, int> m_lengthFailures; // file path -> replies of another length
    bool m_stopping = false;
    State m_announced = Stopped;
    // A file was done and the next one not yet started.
    bool m_betweenFiles = false;
    // Paused between two files: the next one waits for start().
    bool m_holdQueue = false;
    // Paused by the owner (the player), not by an error.
    bool m_pausedByOwner = false;
    // Counts stop(): code that waited in an event loop sees whether the
    // download was given up meanwhile.
    quint64 m_stops = 0;
    bool m_givingUp = false;
    // The queue ran empty while checks were pending: the last one to finish
    // starts a file it queued again, or ends the download.
    bool m_idleUntilVerified = false;
    std::unique_ptr<HeaderProbe> m_probe;
    FileVerifier *m_verifier = nullptr;
};

} // namespace Orvane
