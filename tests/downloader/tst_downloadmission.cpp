#include "DialogRecorder.h"
#include "IsolatedHome.h"
#include "LogRecorder.h"
#include "RecordedRanges.h"
#include "TestFiles.h"
#include "TestHttpServer.h"
#include "downloader/DownloadMission.h"
#include "downloader/DownloadTask.h"
#include "downloader/DownloadThrottle.h"
#include "downloader/MultithreadedDownloaderWriter.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QtTest>

#include <httplib.h>

#include <atomic>
#include <memory>

using namespace Orvane;
using OrvaneTest::FaultPlan;
using OrvaneTest::RangeMode;
using OrvaneTest::TestHttpServer;

namespace {

// Emits a task through a queued connection, as the downloader's signal would
// carry it to another thread's receiver.
class TaskCarrier : public QObject
{
    Q_OBJECT
signals:
    void carry(DownloadTask task);
};

// Counts the chunks that reach the disk.
class CountingWriter : public MultithreadedDownloaderWriter
{
public:
    std::atomic<int> chunks{0};

protected:
    bool writeAt(qint64 position, const QByteArray &data, QString &errorText, bool &noSpace) override
    {
        ++chunks;
        return MultithreadedDownloaderWriter::writeAt(position, data, errorText, noSpace);
    }
};

} // namespace

class TestDownloadMission : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        registerDownloadTypes();
        QVERIFY(m_server.start());
    }

    void init()
    {
        m_server.clearRequests();
        m_writer = std::make_unique<MultithreadedDownloaderWriter>();
        m_mission = std::make_unique<DownloadMission>();
        m_mission->setManager(&m_manager);
        m_mission->setWriter(m_writer.get());
        m_mission->setRetryPause(20);
    }

    void cleanup()
    {
        m_mission.reset();
        m_writer->discardPending();
        m_writer.reset();
    }

    // --- the shared model ---

    void defaultTaskSurvivesQueuedSignal()
    {
        TaskCarrier carrier;
        DownloadTask received;
        received.url = "not touched";
        received.fileSize = 99;
        connect(
            &carrier, &TaskCarrier::carry, this, [&received](DownloadTask task) { received = task; },
            Qt::QueuedConnection);
        emit carrier.carry(DownloadTask());
        QTRY_VERIFY(received.url.isEmpty());
        QVERIFY(received.md5.isEmpty() && received.filePath.isEmpty() && received.unpackType.isEmpty());
        QCOMPARE(received.fileSize, qint64(0));
    }

    void invalidUrlIsKeptAndLogged()
    {
        const QUrl invalid(QStringLiteral("http://exa mple.com/pkg.bin"), QUrl::StrictMode);
        QVERIFY(!invalid.isValid());
        QCOMPARE(m_mission->setUrl(invalid), UrlInvalid);
        QVERIFY(m_home.localLogText().contains("url is not valid"));
        QCOMPARE(m_mission->setUrl(QUrl(m_server.url("/ok.bin"))), Success);
    }

    void setFinishedEmitsOnlyForTrue()
    {
        QSignalSpy finished(m_mission.get(), &AbstractMission::finished);
        m_mission->setFinished(false);
        QCOMPARE(finished.count(), 0);
        m_mission->setFinished(true);
        m_mission->setFinished(true);
        QCOMPARE(finished.count(), 2);
        QVERIFY(m_mission->isFinished());
    }

    // --- transfers ---

    void rangeIsRequestedAndWritten_data()
    {
        QTest::addColumn<qint64>("first");
        QTest::addColumn<qint64>("last");
        QTest::addColumn<QByteArray>("rangeHeader");
        QTest::addColumn<int>("expectedBytes");
        QTest::newRow("whole file, no Range") << qint64(0) << qint64(-1) << QByteArray() << 1000;
        QTest::newRow("middle range") << qint64(333) << qint64(665) << QByteArray("bytes=333-665") << 333;
        QTest::newRow("last range ends at the length")
            << qint64(666) << qint64(1000) << QByteArray("bytes=666-1000") << 334;
        QTest::newRow("one byte at 0") << qint64(0) << qint64(0) << QByteArray("bytes=0-0") << 1;
    }
    void rangeIsRequestedAndWritten()
    {
        QFETCH(qint64, first);
        QFETCH(qint64, last);
        QFETCH(QByteArray, rangeHeader);
        QFETCH(int, expectedBytes);
        const QByteArray body = pattern(1000);
        m_server.serveBytes("/range.bin", body);
        const QString path = openWriter("range.bin", body.size());
        m_mission->setRange(first, last);
        m_mission->setUrl(QUrl(m_server.url("/range.bin")));
        QSignalSpy finished(m_mission.get(), &AbstractMission::finished);

        QCOMPARE(m_mission->start(), Success);
        QCOMPARE(m_mission->start(), NotAvailable); // already running
        QVERIFY(finished.wait(20000));

        QCOMPARE(m_mission->state(), AbstractMission::Stopped);
        QCOMPARE(m_mission->bytesReceived(), qint64(expectedBytes));
        const auto requests = m_server.requestsFor("/range.bin");
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().headers.value("range"), rangeHeader);
        const QByteArray file = closeAndRead(path);
        QCOMPARE(file.mid(int(first), expectedBytes), body.mid(int(first), expectedBytes));
        // Outside the range the pre-sized file stays untouched.
        QCOMPARE(file.left(int(first)), QByteArray(int(first), '\0'));
        QCOMPARE(file.mid(int(first) + expectedBytes), QByteArray(body.size() - int(first) - expectedBytes, '\0'));
    }

    // The speed limit hands out bytes as time passes. A mission that read on
    // after a read the limit had cut short took the few bytes gained
    // meanwhile, one tiny chunk after another in a busy loop, and the
    // queue's bound in bytes let such chunks hold gigabytes.
    void speedLimitedReadsComeInWorthwhileChunks()
    {
        const QByteArray body = pattern(4 * 1024 * 1024);
        m_server.serveBytes("/limited.bin", body);
        auto counting = std::make_unique<CountingWriter>();
        CountingWriter *writer = counting.get();
        m_mission->setWriter(writer);
        m_writer = std::move(counting);
        const QString path = openWriter("limited.bin", body.size());
        DownloadThrottle throttle;
        throttle.setRate(8 * 1024 * 1024);
        m_mission->setThrottle(&throttle);
        m_mission->setRange(0, body.size() - 1);
        m_mission->setUrl(QUrl(m_server.url("/limited.bin")));
        QSignalSpy finished(m_mission.get(), &AbstractMission::finished);

        QCOMPARE(m_mission->start(), Success);
        QVERIFY(finished.wait(20000));
        QCOMPARE(closeAndRead(path), body);
        // Half a second at the limit, which wakes the mission with a quarter
        // of its burst gathered: a few dozen chunks. Reading on took half a
        // million.
        QVERIFY2(writer->chunks <= 1024, qPrintable(QStringLiteral("%1 chunks").arg(writer->chunks.load())));
    }

    // Paused exactly 1 MiB into the range (the server stalls there), the next
    // start asks for the rest from byte 1048576, and the abort is no error.
    void pauseResumesFromReachedPosition()
    {
        const QByteArray body = pattern(3 * 1024 * 1024);
        FaultPlan stall;
        stall.stallAfterBytes = 1024 * 1024;
        stall.stallMs = 60000;
        m_server.serveBytes("/resume.bin", body, stall);
        const QString path = openWriter("resume.bin", body.size());
        m_mission->setRange(0, body.size() - 1);
        m_mission->setUrl(QUrl(m_server.url("/resume.bin")));
        QSignalSpy errors(m_mission.get(), &DownloadMission::replyError);
        QSignalSpy finished(m_mission.get(), &AbstractMission::finished);

        QCOMPARE(m_mission->start(), Success);
        QTRY_COMPARE_WITH_TIMEOUT(m_mission->bytesReceived(), qint64(1024 * 1024), 20000);
        QCOMPARE(m_mission->pause(), Success);
        QCOMPARE(m_mission->state(), AbstractMission::Paused);
        QCOMPARE(m_mission->pause(), Success); // not running: nothing changes
        QCOMPARE(m_mission->state(), AbstractMission::Paused);

        m_server.setFault("/resume.bin", FaultPlan());
        QCOMPARE(m_mission->start(), Success);
        QVERIFY(finished.wait(20000));
        QCOMPARE(errors.count(), 0);
        const auto requests = m_server.requestsFor("/resume.bin");
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(1).headers.value("range"), QByteArray("bytes=1048576-3145727"));
        QCOMPARE(closeAndRead(path), body);
    }

    // A body whose status, range or length does not fit the request is an
    // error of the mission and none of it reaches the file.
    void mismatchedReplyWritesNothing_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<qint64>("first");
        QTest::addColumn<qint64>("last");
        QTest::addColumn<int>("expectedError"); // NoError: rangeRefused() or lengthMismatch() instead
        QTest::addColumn<bool>("lengthRefused");
        QTest::addColumn<int>("requests");
        QTest::newRow("404 page") << "/status404.bin" << qint64(333) << qint64(665)
                                  << int(QNetworkReply::ContentNotFoundError) << false << 1;
        QTest::newRow("500 page, whole file, after the retries")
            << "/status500.bin" << qint64(0) << qint64(-1) << int(QNetworkReply::InternalServerError) << false
            << 1 + DownloadMission::DefaultMaxRetryCount;
        QTest::newRow("Range ignored, 200 with whole file")
            << "/ignored.bin" << qint64(333) << qint64(665) << int(QNetworkReply::NoError) << false << 1;
        QTest::newRow("206 of other bytes")
            << "/wrongrange.bin" << qint64(333) << qint64(665) << int(QNetworkReply::NoError) << false << 1;
        QTest::newRow("206 of a file of another length")
            << "/othertotal.bin" << qint64(333) << qint64(665) << int(QNetworkReply::NoError) << true << 1;
        QTest::newRow("200 longer than the file")
            << "/longer.bin" << qint64(0) << qint64(-1) << int(QNetworkReply::NoError) << true << 1;
    }
    void mismatchedReplyWritesNothing()
    {
        QFETCH(QString, route);
        QFETCH(qint64, first);
        QFETCH(qint64, last);
        QFETCH(int, expectedError);
        QFETCH(bool, lengthRefused);
        QFETCH(int, requests);
        const QByteArray body = pattern(1000);
        FaultPlan status404;
        status404.forceStatus = 404;
        FaultPlan status500;
        status500.forceStatus = 500;
        FaultPlan ignoreRange;
        ignoreRange.ranges = RangeMode::IgnoreRange;
        m_server.serveBytes("/status404.bin", body, status404);
        m_server.serveBytes("/status500.bin", body, status500);
        m_server.serveBytes("/ignored.bin", body, ignoreRange);
        FaultPlan wrongRange;
        wrongRange.rangeShift = 1;
        m_server.serveBytes("/wrongrange.bin", body, wrongRange);
        FaultPlan otherTotal;
        otherTotal.contentRangeTotal = body.size() + 1;
        m_server.serveBytes("/othertotal.bin", body, otherTotal);
        FaultPlan longer;
        longer.overrunBytes = 10;
        m_server.serveBytes("/longer.bin", body, longer);
        const QString path = openWriter("mismatch.bin", body.size());
        m_mission->setRange(first, last);
        m_mission->setUrl(QUrl(m_server.url(route)));
        QSignalSpy errors(m_mission.get(), &DownloadMission::replyError);
        QSignalSpy refused(m_mission.get(), &DownloadMission::rangeRefused);
        QSignalSpy wrongLength(m_mission.get(), &DownloadMission::lengthMismatch);
        QSignalSpy finished(m_mission.get(), &AbstractMission::finished);

        QCOMPARE(m_mission->start(), Success);
        QTRY_COMPARE_WITH_TIMEOUT(errors.count() + refused.count() + wrongLength.count(), 1, 20000);
        if (lengthRefused) {
            QCOMPARE(wrongLength.count(), 1);
        } else if (expectedError == QNetworkReply::NoError) {
            QCOMPARE(refused.count(), 1);
        } else {
            QCOMPARE(errors.count(), 1);
            QCOMPARE(errors.first().first().value<QNetworkReply::NetworkError>(),
                     QNetworkReply::NetworkError(expectedError));
        }
        QCOMPARE(m_server.requestsFor(route).size(), requests);
        QCOMPARE(m_mission->state(), AbstractMission::Paused);
        QCOMPARE(m_mission->bytesReceived(), qint64(0));
        QTest::qWait(200); // nothing may follow: no completion, no late write
        QCOMPARE(finished.count(), 0);
        QCOMPARE(closeAndRead(path), QByteArray(body.size(), '\0'));
    }

    // Whatever a server sends, nothing is written past the end of the range
    // or of the file: a 206 longer than its range completes the range and no
    // more, a whole file that runs on past the probed length (no
    // Content-Length to refuse it by) is cut there and refused.
    void nothingWrittenPastTheEnd_data()
    {
        QTest::addColumn<qint64>("first");
        QTest::addColumn<qint64>("last");
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<bool>("completes");
        QTest::newRow("middle range") << qint64(333) << qint64(665) << false << true;
        QTest::newRow("last range") << qint64(666) << qint64(1000) << false << true;
        QTest::newRow("whole file without a length") << qint64(0) << qint64(-1) << true << false;
    }
    void nothingWrittenPastTheEnd()
    {
        QFETCH(qint64, first);
        QFETCH(qint64, last);
        QFETCH(bool, chunked);
        QFETCH(bool, completes);
        const QByteArray body = pattern(1000);
        FaultPlan overrun;
        overrun.overrunBytes = 600;
        overrun.chunked = chunked;
        m_server.serveBytes("/overrun.bin", body, overrun);
        const QString path = openWriter("overrun.bin", body.size());
        m_mission->setRange(first, last);
        m_mission->setUrl(QUrl(m_server.url("/overrun.bin")));
        QSignalSpy finished(m_mission.get(), &AbstractMission::finished);
        QSignalSpy wrongLength(m_mission.get(), &DownloadMission::lengthMismatch);

        QCOMPARE(m_mission->start(), Success);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count() + wrongLength.count(), 1, 20000);
        QCOMPARE(finished.count(), completes ? 1 : 0);
        const qint64 end = last < 0 ? body.size() : qMin<qint64>(last + 1, body.size());
        QCOMPARE(m_mission->bytesReceived(), end - first);
        QTest::qWait(200); // nothing may follow
        QCOMPARE(finished.count() + wrongLength.count(), 1);
        const QByteArray file = closeAndRead(path);
        QCOMPARE(file.size(), body.size());
        QCOMPARE(file.mid(int(first), int(end - first)), body.mid(int(first), int(end - first)));
        QCOMPARE(file.mid(int(end)), QByteArray(body.size() - int(end), '\0'));
    }

    // A reply that ends before its announced length is a dropped connection:
    // what arrived stays written, and the mission does not count as finished.
    // A whole-file transfer that breaks at the same place each time is
    // retried a bounded number of times, then reported.
    void shortReplyIsAnError()
    {
        const QByteArray body = pattern(1000);
        FaultPlan longer;
        longer.contentLengthOverride = 5000;
        m_server.serveBytes("/short.bin", body, longer);
        const QString path = openWriter("short.bin", 5000);
        m_mission->setRange(0, -1);
        m_mission->setUrl(QUrl(m_server.url("/short.bin")));
        QSignalSpy errors(m_mission.get(), &DownloadMission::replyError);
        QSignalSpy finished(m_mission.get(), &AbstractMission::finished);

        QCOMPARE(m_mission->start(), Success);
        QVERIFY(errors.wait(20000));
        QCOMPARE(errors.first().first().value<QNetworkReply::NetworkError>(), QNetworkReply::RemoteHostClosedError);
        QVERIFY(m_server.requestsFor("/short.bin").size() >= 1 + DownloadMission::DefaultMaxRetryCount);
        QTest::qWait(300);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(finished.count(), 0);
        QCOMPARE(m_mission->state(), AbstractMission::Paused);
        QCOMPARE(closeAndRead(path).left(1000), body);
    }

    // The last range ends at the length. When its connection fails after the
    // last byte, the range is complete: the retry asks for nothing more.
    void lastRangeCompleteBeforeFailureFinishes()
    {
        const QByteArray body = pattern(1000);
        FaultPlan lying;
        lying.contentLengthOverride = 400; // 334 bytes follow, then the connection closes
        m_server.serveBytes("/tail.bin", body, lying);
        const QString path = openWriter("tail.bin", body.size());
        m_mission->setRange(666, 1000);
        m_mission->setUrl(QUrl(m_server.url("/tail.bin")));
        QSignalSpy errors(m_mission.get(), &DownloadMission::replyError);
        QSignalSpy finished(m_mission.get(), &AbstractMission::finished);

        QCOMPARE(m_mission->start(), Success);
        QVERIFY(finished.wait(20000));
        QCOMPARE(m_mission->bytesReceived(), qint64(334));
        QCOMPARE(errors.count(), 0);
        // Qt may resend the first request by itself when the connection closes.
        const QList<QByteArray> ranges = rangesOf(m_server.requestsFor("/tail.bin"));
        QVERIFY(!ranges.isEmpty());
        for (const QByteArray &range : ranges)
            QCOMPARE(range, QByteArray("bytes=666-1000"));
        QCOMPARE(closeAndRead(path).mid(666), body.mid(666));
    }

    // Each watchdog expiry replaces the silent connection by exactly one new
    // request that continues where the previous one fell silent.
    void watchdogReplacesSilentConnection()
    {
        const QByteArray body = pattern(1000);
        FaultPlan stall;
        stall.stallAfterBytes = 100;
        stall.stallMs = 5000;
        m_server.serveBytes("/silent.bin", body, stall);
        const QString path = openWriter("silent.bin", body.size());
        m_mission->setRange(0, body.size() - 1);
        m_mission->setUrl(QUrl(m_server.url("/silent.bin")));
        m_mission->setInactivityTimeout(300);
        QSignalSpy finished(m_mission.get(), &AbstractMission::finished);

        QCOMPARE(m_mission->start(), Success);
        QTRY_VERIFY_WITH_TIMEOUT(m_server.requestCount("/silent.bin") >= 3, 20000);
        m_server.setFault("/silent.bin", FaultPlan());
        QVERIFY(finished.wait(20000));

        const auto requests = m_server.requestsFor("/silent.bin");
        for (int i = 0; i < requests.size(); ++i) {
            const QByteArray expected = "bytes=" + QByteArray::number(100 * i) + "-999";
            QCOMPARE(requests.at(i).headers.value("range"), expected);
        }
        QCOMPARE(closeAndRead(path), body);
    }

    // The shipped time-out in real time (the other cases shorten it): a
    // connection that falls silent is replaced after 30 s, not before, and the
    // new request continues where the silent one stopped.
    void shippedWatchdogWaitsThirtySeconds()
    {
        const QByteArray body = pattern(1000);
        FaultPlan stall;
        stall.stallAfterBytes = 100;
        stall.stallMs = 120000;
        m_server.serveBytes("/slow.bin", body, stall);
        const QString path = openWriter("slow.bin", body.size());
        m_mission->setRange(0, body.size() - 1);
        m_mission->setUrl(QUrl(m_server.url("/slow.bin")));
        QCOMPARE(m_mission->inactivityTimeout(), int(DownloadMission::DefaultInactivityTimeout));
        QSignalSpy finished(m_mission.get(), &AbstractMission::finished);
        QElapsedTimer elapsed;
        elapsed.start();

        QCOMPARE(m_mission->start(), Success);
        QTRY_VERIFY_WITH_TIMEOUT(m_server.requestCount("/slow.bin") == 1, 10000);
        // Only the response under way keeps its stall; the next one is sound.
        m_server.setFault("/slow.bin", FaultPlan());
        QVERIFY(finished.wait(60000));
        qInfo("the silent connection was replaced after %lld ms", elapsed.elapsed());
        // A coarse timer may fire up to 5 % early.
        QVERIFY2(elapsed.elapsed() >= DownloadMission::DefaultInactivityTimeout * 95 / 100,
                 qPrintable(QString::number(elapsed.elapsed())));
        const auto requests = m_server.requestsFor("/slow.bin");
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(1).headers.value("range"), QByteArray("bytes=100-999"));
        QCOMPARE(closeAndRead(path), body);
    }

    // A server that stops sending for good: each silence counts as a failed
    // attempt, and when the retries are spent the mission pauses and reports
    // a time-out instead of waiting forever.
    void silentServerIsGivenUpAfterRetries()
    {
        const QByteArray body = pattern(1000);
        FaultPlan stall;
        stall.stallAfterBytes = 0;
        stall.stallMs = 15000;
        m_server.serveBytes("/dead.bin", body, stall);
        openWriter("dead.bin", body.size());
        m_mission->setRange(0, body.size() - 1);
        m_mission->setUrl(QUrl(m_server.url("/dead.bin")));
        m_mission->setInactivityTimeout(300);
        m_mission->setRetryPause(10);
        QSignalSpy errors(m_mission.get(), &DownloadMission::replyError);

        QCOMPARE(m_mission->start(), Success);
        QVERIFY(errors.wait(30000));
        QCOMPARE(errors.first().first().value<QNetworkReply::NetworkError>(), QNetworkReply::TimeoutError);
        QCOMPARE(m_mission->state(), AbstractMission::Paused);
        // The first request and its three retries, each from the start.
        const auto requests = m_server.requestsFor("/dead.bin");
        QCOMPARE(requests.size(), 4);
        for (const auto &request : requests)
            QCOMPARE(request.headers.value("range"), QByteArray("bytes=0-999"));
    }

    void redirectIsFollowed()
    {
        const QByteArray body = pattern(500);
        FaultPlan redirect;
        redirect.redirectTo = "/moved/target.bin";
        m_server.serveBytes("/old.bin", QByteArray(), redirect);
        m_server.serveBytes("/moved/target.bin", body);
        const QString path = openWriter("redirect.bin", body.size());
        m_mission->setRange(0, -1);
        m_mission->setUrl(QUrl(m_server.url("/old.bin")));
        QSignalSpy finished(m_mission.get(), &AbstractMission::finished);
        LogRecorder log;

        QCOMPARE(m_mission->start(), Success);
        QVERIFY(finished.wait(20000));
        QVERIFY(log.contains("Redirected to:"));
        QCOMPARE(closeAndRead(path), body);
    }

    void stopForgetsPositions()
    {
        const QByteArray body = pattern(4000);
        FaultPlan stall;
        stall.stallAfterBytes = 1000;
        stall.stallMs = 5000;
        m_server.serveBytes("/stop.bin", body, stall);
        openWriter("stop.bin", body.size());
        m_mission->setRange(0, body.size() - 1);
        m_mission->setUrl(QUrl(m_server.url("/stop.bin")));
        QSignalSpy errors(m_mission.get(), &DownloadMission::replyError);

        QCOMPARE(m_mission->start(), Success);
        QTRY_COMPARE_WITH_TIMEOUT(m_mission->bytesReceived(), qint64(1000), 20000);
        QCOMPARE(m_mission->stop(), Success);
        QCOMPARE(m_mission->state(), AbstractMission::Stopped);
        QCOMPARE(m_mission->bytesReceived(), qint64(0));
        QCOMPARE(m_mission->startPos(), qint64(-1));
        QCOMPARE(m_mission->endPos(), qint64(-1));
        QTest::qWait(100);
        QCOMPARE(errors.count(), 0);
    }

    // Retrying is limited; after the last one the downloader hears of it, and
    // the mission shows nothing itself.
    void retryGivesUpAfterLimit()
    {
        DialogRecorder dialogs;
        QSignalSpy errors(m_mission.get(), &DownloadMission::replyError);
        m_server.serveBytes("/retry.bin", pattern(10));
        openWriter("retry.bin", 10);
        m_mission->setRange(0, -1);
        m_mission->setUrl(QUrl(m_server.url("/retry.bin")));
        QCOMPARE(m_mission->start(), Success);
        for (int i = 0; i < DownloadMission::DefaultMaxRetryCount; ++i)
            m_mission->retryDownload();
        QCOMPARE(dialogs.messages().size(), 0);
        QCOMPARE(m_mission->state(), AbstractMission::Running);
        QCOMPARE(errors.count(), 0);
        m_mission->retryDownload();
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().at(0).value<QNetworkReply::NetworkError>(), QNetworkReply::TimeoutError);
        QCOMPARE(dialogs.messages().size(), 0);
        QCOMPARE(m_mission->state(), AbstractMission::Paused);
    }

private:
    QString openWriter(const QString &name, qint64 size)
    {
        const QString path = m_files.filePath(name);
        m_writer->setFileName(path);
        m_writer->setSize(size);
        if (!m_writer->open())
            qWarning() << "cannot open" << path;
        return path;
    }

    QByteArray closeAndRead(const QString &path)
    {
        m_writer->finishWhenIdle();
        if (!QTest::qWaitFor([this] { return !m_writer->isRunning(); }, 20000))
            return "<writer still running>";
        m_writer->close();
        return readFile(path);
    }

    IsolatedHome m_home;
    QTemporaryDir m_files;
    TestHttpServer m_server;
    QNetworkAccessManager m_manager;
    std::unique_ptr<MultithreadedDownloaderWriter> m_writer;
    std::unique_ptr<DownloadMission> m_mission;
};

QTEST_GUILESS_MAIN(TestDownloadMission)
#include "tst_downloadmission.moc"
