/*
 * Base test class for download-engine tests: derived classes inherit its slots, which start the
 * local HTTP server once and route failure reports and network status into fields. Before every
 * test it builds a fresh engine with three threads. `taskFor` turns a served body into a task with
 * its own file path and MD5, and `addTasks` queues such tasks on the engine. The `EngineTest`
 * helpers count recorded requests by method and read the start offset out of a Range header.
 */
#pragma once

// The download engine against the project's test server: a fresh engine of
// three connections per test, the network state and the reports under the
// test's control.
#include "../support/TmpfsMount.h"
#include "DialogRecorder.h"
#include "IsolatedHome.h"
#include "LogRecorder.h"
#include "RecordedRanges.h"
#include "TestFiles.h"
#include "TestHttpServer.h"
#include "downloader/DownloadMission.h"
#include "downloader/MultithreadedDownloader.h"
#include "downloader/MultithreadedDownloaderWriter.h"
#include "downloader/ResumeRecord.h"
#include "platform/NetworkStatus.h"
#include "reporting/FailureReporter.h"

#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <memory>

using namespace Orvane;
using OrvaneTest::FaultPlan;
using OrvaneTest::RangeMode;
using OrvaneTest::TestHttpServer;

// Registers the test server's enums and fault plans as metatypes, so they can serve as QTest data
// columns.
Q_DECLARE_METATYPE(OrvaneTest::RangeMode)
Q_DECLARE_METATYPE(OrvaneTest::FaultPlan)

namespace EngineTest {

// Exact message texts that derived tests can match against recorded dialogs.
inline const QString kRemoteClosedText = QStringLiteral("远程主机关闭连接，请稍后重试或检查网络连接。");
inline const QString kAccessDeniedText = QStringLiteral("网络异常：连接访问被拒绝，已暂停下载，请检查网络情况");
inline const QString kWriteFailedText =
    QStringLiteral("写入下载文件失败，磁盘空间可能不足，下载已停止。请清理磁盘空间后重新开始下载。");
inline const QString kVerifyFailedText = QStringLiteral("下载的文件多次校验失败，下载已停止，请稍后重试。");
inline const QString kFileInfoText = QStringLiteral("无法获取下载文件的信息，下载已停止，请稍后重试或检查网络连接。");

inline int methodCount(const QList<OrvaneTest::RecordedRequest> &requests, const QByteArray &method)
{
    return int(std::count_if(requests.begin(), requests.end(),
                             [&method](const OrvaneTest::RecordedRequest &r) { return r.method == method; }));
}

// "bytes=333-665": the '-' is at index 9, so `mid(6, 3)` gives "333", parsed as 333. An empty
// header parses as 0.
inline qint64 rangeStart(const QByteArray &rangeHeader)
{
    return rangeHeader.mid(6, rangeHeader.indexOf('-') - 6).toLongLong();
}

} // namespace EngineTest

using namespace EngineTest;

class EngineFixture : public QObject
{
    Q_OBJECT

protected:
    DownloadTask taskFor(const QString &path, const QByteArray &body)
    {
        DownloadTask task;
        task.url = m_server.url(path);
        // Upper-cased on purpose, so tests also cover a case-insensitive comparison.
        task.md5 = md5Of(body).toUpper(); // compared without regard to case
        const QString name = QFileInfo(path).fileName();
        // Each task gets its own numbered folder (temp1/, temp2/, …), and a URL path without a
        // file name falls back to "package".
        task.filePath = m_files.filePath(QStringLiteral("temp%1/").arg(++m_fileNumber) +
                                         (name.isEmpty() ? QStringLiteral("package") : name));
        task.fileSize = body.size();
        task.unpackType = "7z";
        return task;
    }

    void addTasks(const QList<DownloadTask> &tasks, qint64 done, qint64 total)
    {
        QQueue<DownloadTask> queue;
        for (const DownloadTask &task : tasks)
            queue.enqueue(task);
        m_downloader->addTasks(queue, done, total);
    }

    bool allMissionsReached(qint64 bytes) const
    {
        const auto missions = m_downloader->missions();
        // `all_of` is true for an empty list, so the explicit empty check keeps "no missions yet"
        // from counting as reached.
        return !missions.isEmpty() && std::all_of(missions.begin(), missions.end(), [bytes](const DownloadMission *m) {
            return m->bytesReceived() >= bytes;
        });
    }

    IsolatedHome m_home;
    QTemporaryDir m_files;
    TestHttpServer m_server;
    // Atomic, so the network probe can read it from whatever thread calls it.
    std::atomic<bool> m_online{true};
    std::unique_ptr<MultithreadedDownloader> m_downloader;
    QList<Failure> m_reported; // what reached the logging service
    // Never reset in `init`, so file folders stay distinct across every test of the class.
    int m_fileNumber = 0;

    // QtTest runs these for every class derived from the fixture.
private slots:
    void initTestCase()
    {
        QVERIFY(m_server.start());
        // Both callbacks capture `this`; `cleanupTestCase` clears them before the fixture is
        // destroyed.
        FailureReporter::setSink([this](const Failure &failure) { m_reported.append(failure); });
        NetworkStatus::setProbe([this] { return m_online.load(); });
    }

    void cleanupTestCase()
    {
        NetworkStatus::setProbe(nullptr);
        FailureReporter::setSink(nullptr);
    }

    void init()
    {
        m_online = true;
        m_server.clearRequests();
        m_reported.clear();
        m_downloader = std::make_unique<MultithreadedDownloader>();
        m_downloader->setThreadCount(3);
        // Short retry pause, so retry cases finish quickly.
        m_downloader->setRetryPause(50);
        // As the installer does: the one reporter shows the user's box.
        connect(m_downloader.get(), &MultithreadedDownloader::failed, &FailureReporter::report);
    }

    // Destroys the engine after each test, so no transfer or signal carries over into the next
    // one.
    void cleanup() { m_downloader.reset(); }
};
