#pragma once

#include "downloader/AbstractMission.h"

#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

class QNetworkAccessManager;

namespace Orvane {

class DownloadThrottle;
class MultithreadedDownloaderWriter;

// One HTTP GET of one byte range of one file. What arrives is streamed to the
// shared writer at startPos + bytesReceived; a connection that stays silent for
// the inactivity period is replaced from the position reached; network errors
// pause the mission and are reported upward through replyError(), where the
// downloader decides what follows.
//
// A reply that ends before its announced length (or before the end of its
// range) is a dropped connection, not a completed range.
//
// Transient failures (a dropped or reset connection, a short body, a time-out,
// a 5xx answer) are retried from the position reached, up to maxRetryCount
// times with a growing pause (retryPause, twice that, four times that); a reply
// that delivers data earns the retries back. Only then, and at once for any
// other error, the mission pauses and reports through replyError().
//
// A body is written only when the status matches the request: 206 with the
// Content-Range that was asked for a ranged GET, 200 for a GET of the whole
// file. An error page would otherwise land in the middle of the file. A server
// that answers a ranged GET with 200 or with another range does not honour
// ranges: the mission pauses and says so through rangeRefused(), and the
// downloader fetches the file over one connection instead.
//
// The length a file had when it was probed is the only length trusted: a reply
// that names another one (the total of a 206's Content-Range, the
// Content-Length of a 200 for the whole file) is refused before any of its
// bytes is written, and a body longer than the file or than its range is cut
// at that end. Either way the mission pauses and says so through
// lengthMismatch(): the file changed on the server, or the server lies, and
// nothing this connection fetches can be trusted to fit.
class DownloadMission : public AbstractMission
{
    Q_OBJECT
public:
    static constexpr int DefaultInactivityTimeout = 30000;
    static constexpr int DefaultMaxRetryCount = 3;
    static constexpr int DefaultRetryPause = 1000;

    explicit DownloadMission(QObject *parent = nullptr);
    ~DownloadMission() override;

    void setManager(QNetworkAccessManager *manager);
    void setWriter(MultithreadedDownloaderWriter *writer);
    // Only while Stopped. An end of -1 asks for the whole file without "Range".
    void setRange(qint64 startPos, qint64 endPos);
    qint64 startPos() const;
    qint64 endPos() const;
    qint64 bytesReceived() const;

    void setInactivityTimeout(int ms);
    int inactivityTimeout() const;
    // Bounds what the network layer buffers for this mission's replies
    // (0 = unbounded); applied to the current reply at once.
    void setReadBufferSize(qint64 size);
    // Pause before the first automatic retry; each further one waits twice as long.
    void setRetryPause(int ms);
    // The automatic retries counted from zero again, for a start that is not
    // a retry (the player continuing a paused download).
    void resetRetries();
    // Bounds the bytes taken from the reply per read (speed limit); null = none.
    void setThrottle(DownloadThrottle *throttle);
    // Text of the last error reported through replyError() or rangeRefused().
    QString errorString() const;

public slots:
    ErrorCode start() override;
    ErrorCode pause() override;
    ErrorCode stop() override;

    void on_finished();
    void on_errorOccurred(QNetworkReply::NetworkError code);
    void reDownload();
    void retryDownload();
    void on_redirected(const QUrl &newUrl);
    void writeData();

signals:
    void replyError(QNetworkReply::NetworkError err);
    void rangeRefused();
    void lengthMismatch();

private:
    void onSilence();
    void sendRequest();
    void fail(QNetworkReply::NetworkError code);
    static bool isTransient(QNetworkReply::NetworkError code);
    bool isRangeHonoured() const;
    // The reply's own idea of the file's length fits the probed one (or it
    // names none).
    bool isLengthConsistent() const;
    void refuseLength(const QString &why);
    qint64 rangeLast() const;
    bool isRanged() const;
    qint64 requestedStart() const;
    bool isRangeExhausted() const;
    QNetworkReply::NetworkError replyProblem() const;
    bool acceptReplyOnce();
    // Reads up to a buffer's worth into the writer. False when reading has to
    // wait: the writer is full, or the speed limit allowed less than was
    // there (both wake the mission again).
    bool readAvailable();
    void drainCompleteReply();
    bool isShortReply() const;
    void reportError(QNetworkReply::NetworkError code);
    void completeWithoutTransfer();
    void finishTransfer();
    void releaseReply();
    void restartWatchdog();

    int m_maxRetryCount = DefaultMaxRetryCount;
    int m_inactivityTimeout = DefaultInactivityTimeout;
    MultithreadedDownloaderWriter *m_writer = nullptr;
    QNetworkAccessManager *m_manager = nullptr;
    QPointer<QNetworkReply> m_reply;
    qint64 m_startPos = -1;
    qint64 m_endPos = -1;
    qint64 m_bytesReceived = 0;
    qint64 m_furthest = 0; // most bytes this range ever had received
    QTimer m_watchdog;
    QTimer m_retryTimer;
    int m_retryCount = 0;
    int m_retryPause = DefaultRetryPause;
    QNetworkReply::NetworkError m_lastError = QNetworkReply::NoError;
    DownloadThrottle *m_throttle = nullptr;
    qint64 m_readBufferSize = 0;
    bool m_replyAccepted = false;
    bool m_replyComplete = false;
    qint64 m_replyBytesRead = 0;
    QString m_errorString;
};

} // namespace Orvane
