// The download engine's failures: a file that fails its check, a probe that
// never succeeds, a server that lies about a file's length or its ranges,
// a write the disk refuses, a dropped connection, the network's return. What
// the player must hear of leaves as a Failure; nothing here shows a box.
#include "downloader/MultithreadedDownloader.h"

#include "downloader/DownloadMission.h"
#include "downloader/FileVerifier.h"
#include "downloader/MultithreadedDownloaderWriter.h"
#include "downloader/ResumeRecord.h"
#include "platform/Md5Hash.h"
#include "platform/NetworkStatus.h"

#include <QDateTime>
#include <QDebug>

namespace Orvane {

namespace {

const QString kWarningTitle = QStringLiteral("警告");
const QString kRemoteClosedText = QStringLiteral("远程主机关闭连接，请稍后重试或检查网络连接。");
const QString kAccessDeniedText = QStringLiteral("网络异常：连接访问被拒绝，已暂停下载，请检查网络情况");
const QString kPausedText = QStringLiteral("下载出错，已暂停下载，请稍后重试或检查网络连接。");
const QString kWriteFailedText =
    QStringLiteral("写入下载文件失败，磁盘空间可能不足，下载已停止。请清理磁盘空间后重新开始下载。");
const QString kVerifyFailedText = QStringLiteral("下载的文件多次校验失败，下载已停止，请稍后重试。");
const QString kFileInfoText = QStringLiteral("无法获取下载文件的信息，下载已停止，请稍后重试或检查网络连接。");

} // namespace

Failure MultithreadedDownloader::userWarning(const QString &text, const QString &detail) const
{
    // A network hiccup the user can retry; the publisher does not hear of it.
    Failure failure = Failure::of(GameDownload, NetworkError, text, detail, m_url.toString());
    failure.report = false;
    failure.tellUser(kWarningTitle, text);
    return failure;
}

void MultithreadedDownloader::onVerified(const DownloadTask &task, const QString &digest)
{
    if (digest.isEmpty())
        qDebug() << "Orvane::MultithreadedDownloader::checkFileMd5"
                 << " : file can not open, path : " << task.filePath;
    // Verified or wrong, the file is done with: a wrong one starts over.
    ResumeRecord::remove(task.filePath);
    if (digest.isEmpty() || !compareMd5(task.filePath, digest, task.md5)) {
        // Fetched again after the files still queued, a bounded number of times.
        m_doneBytes -= task.fileSize;
        const int failures = ++m_verifyFailures[task.filePath];
        if (failures > MaxRetries) {
            emit downloadProgress(m_doneBytes, m_totalBytes);
            m_taskQueue.prepend(task);
            giveUp(Failure::of(GameDownload, NetworkError, QStringLiteral("Download verification failed"),
                               QStringLiteral("%1: MD5 %2 instead of %3 after %4 downloads")
                                   .arg(task.filePath, digest, task.md5.toLower())
                                   .arg(failures),
                               task.url)
                       .tellUser(kWarningTitle, kVerifyFailedText));
            return;
        }
        m_taskQueue.enqueue(task);
        // Heard with the file back in the queue, whenever the check ends.
        emit downloadProgress(m_doneBytes, m_totalBytes);
    } else {
        m_verifyFailures.remove(task.filePath);
        m_lengthFailures.remove(task.filePath);
    }
    if (m_idleUntilVerified && state() == Stopped && !m_startTimer.isActive())
        startNextOrFinish();
}

void MultithreadedDownloader::retryProbeOrGiveUp()
{
    if (m_probeFailures < MaxRetries) {
        startLater(m_currentTask, m_retryPause << m_probeFailures);
        ++m_probeFailures;
        return;
    }
    m_probeFailures = 0;
    m_taskQueue.prepend(m_currentTask);
    giveUp(Failure::of(GameDownload, RemoteFileInfoInvalid, QStringLiteral("Download file info invalid"),
                       m_probeProblem, m_url.toString())
               .tellUser(kWarningTitle, kFileInfoText));
}

void MultithreadedDownloader::startLater(const DownloadTask &task, int ms)
{
    qDebug() << "retrying" << task.url << "in" << ms << "ms";
    m_delayedTask = task;
    m_startTimer.start(ms);
}

void MultithreadedDownloader::giveUp(const Failure &failure)
{
    if (m_givingUp)
        return;
    m_givingUp = true;
    const bool fileUnderWay = state() != Stopped;
    stop();
    // What was under way is still to be fetched; nothing starts it by itself.
    if (fileUnderWay)
        m_taskQueue.prepend(m_currentTask);
    m_idleUntilVerified = false;
    m_givingUp = false;
    qDebug() << "下载已停止：" << failure.message << failure.detail;
    emit failed(failure);
}

Failure MultithreadedDownloader::writeFailure() const
{
    return Failure::of(GameDownload, m_writer->isDiskFull() ? DiskFull : RuntimeError,
                       QStringLiteral("Download write failed"),
                       QStringLiteral("%1: %2").arg(m_currentTask.filePath, m_writer->error()), m_url.toString())
        .tellUser(kWarningTitle, kWriteFailedText);
}

void MultithreadedDownloader::onWriteFailed()
{
    // Handled by the end of the file when it comes while stopping.
    if (m_stopping || state() == Stopped || !m_writer->hasFailed())
        return;
    giveUp(writeFailure());
}

void MultithreadedDownloader::onRangeRefused()
{
    if (!m_acceptRanges || state() == Stopped)
        return;
    // The server advertised ranges but answers them with the whole file or
    // with other bytes: one connection fetches the whole file instead.
    qDebug() << "server does not honour ranges, fetching the whole file over one connection:" << m_url;
    m_acceptRanges = false;
    for (DownloadMission *mission : qAsConst(m_missions)) {
        mission->disconnect(this);
        mission->stop();
        mission->deleteLater();
    }
    m_missions.clear();
    m_finishedCount = 0;
    m_schedule.clear();
    createMission(0, -1);
    enterState(Running);
}

void MultithreadedDownloader::onLengthMismatch(DownloadMission *mission)
{
    // Queued: a mission of a file already stopped or replaced (or deleted) has no say.
    if (state() == Stopped || !mission || !m_missions.contains(mission))
        return;
    const DownloadTask task = m_currentTask;
    const QString detail = QStringLiteral("%1: %2").arg(task.filePath, mission->errorString());
    const int failures = ++m_lengthFailures[task.filePath];
    if (failures > MaxRetries) {
        giveUp(Failure::of(GameDownload, RemoteFileInfoInvalid, QStringLiteral("Download file length changed"), detail,
                           m_url.toString())
                   .tellUser(kWarningTitle, kFileInfoText));
        return;
    }
    qDebug() << "file length changed on the server, probing it again:" << detail;
    // Every connection of the file stops at once; what was written before
    // stays recorded, and the record is dropped by itself if the new probe
    // finds another length. The download as a whole goes on.
    m_betweenFiles = true;
    const quint64 stops = m_stops;
    closeFile();
    if (m_stops == stops)
        startLater(task, m_retryPause << qMin(failures - 1, 10));
}

bool MultithreadedDownloader::compareMd5(const QString &filePath, const QString &digest, const QString &md5)
{
    const bool match = Md5Hash::matches(digest, md5);
    qDebug() << "file path :" << filePath << " , file md5 :" << digest << " ,right md5" << md5.toLower()
             << " 对比结果：" << match;
    return match;
}

void MultithreadedDownloader::errorHanding(QNetworkReply::NetworkError err)
{
    auto *mission = qobject_cast<DownloadMission *>(sender());
    if (isDebounced(err)) {
        // No second box or log line, but the download must still pause:
        // otherwise this mission would stay paused inside a running download
        // that then never completes.
        pauseTransfers();
        return;
    }
    const QString text = mission ? mission->errorString() : QString();
    pauseTransfers();
    if (err == QNetworkReply::RemoteHostClosedError) {
        qDebug() << kRemoteClosedText;
        emit failed(userWarning(kRemoteClosedText, text));
    } else if (err == QNetworkReply::ContentAccessDenied) {
        emit failed(userWarning(kAccessDeniedText, text));
    } else if (NetworkStatus::isOnline()) {
        // A pause is never silent: offline, the network watch resumes it by
        // itself; online, nothing would, so the user hears of it.
        emit failed(userWarning(kPausedText, text));
    }
    qDebug() << "下载出错： " << text;
}

bool MultithreadedDownloader::isDebounced(QNetworkReply::NetworkError err)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const auto last = m_lastErrorTime.constFind(err);
    if (last != m_lastErrorTime.constEnd() && now - last.value() < m_errorInterval)
        return true;
    m_lastErrorTime.insert(err, now);
    return false;
}

void MultithreadedDownloader::networkErrorOccurred()
{
    // Kept for its connection point; the engine waits for no network error.
}

void MultithreadedDownloader::checkNetworkStatus()
{
    const bool online = NetworkStatus::isOnline();
    if (!online) {
        // Logged on the change only: a line every 100 ms would bury the log.
        if (m_networkOnline)
            qDebug() << "网络断开";
        m_networkOnline = false;
        return;
    }
    if (m_networkOnline)
        return;
    m_networkOnline = true;
    if (m_pausedByOwner) {
        qDebug() << "network back; the download stays paused as the player left it";
        return;
    }
    qDebug() << "网络恢复，开始自动重新下载任务";
    if (state() != Running || hasPausedMission()) {
        const ErrorCode code = start();
        if (code != Success)
            qDebug() << "自动重新下载任务失败：" << code;
    }
}

} // namespace Orvane
