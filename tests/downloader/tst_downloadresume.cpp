#include "IsolatedHome.h"
#include "RecordedRanges.h"
#include "TestFiles.h"
#include "TestHttpServer.h"
#include "downloader/MultithreadedDownloader.h"
#include "downloader/PieceSchedule.h"
#include "downloader/ResumeRecord.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace Orvane;
using OrvaneTest::FaultPlan;
using OrvaneTest::TestHttpServer;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// The bytes that the ranges asked for name.
qint64 requestedBytes(const QList<QByteArray> &ranges, qint64 size)
{
    qint64 sum = 0;
    for (const QByteArray &range : ranges) {
        const int dash = range.indexOf('-');
        const qint64 first = range.mid(6, dash - 6).toLongLong();
        const qint64 last = qMin(range.mid(dash + 1).toLongLong(), size - 1);
        sum += last - first + 1;
    }
    return sum;
}

} // namespace

// Pieces in file order, and a file continued from its resume record: after
// the downloader is gone (in-process), and after a real SIGKILL of a child
// process, counting what the server sent.
class TestDownloadResume : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(m_server.start()); }

    void init()
    {
        m_server.clearRequests();
        m_downloader = newDownloader();
    }

    void cleanup() { m_downloader.reset(); }

    // A file longer than a MiB per connection is fetched in pieces of whole
    // MiB, several per connection, in file order, the last one ending at the
    // length; large files in pieces of at most PieceSize.
    void pieceSizeFollowsTheFile_data()
    {
        QTest::addColumn<qint64>("length");
        QTest::addColumn<int>("connections");
        QTest::addColumn<qint64>("pieceSize");
        QTest::newRow("16 MiB, 4 connections") << 16 * kMiB << 4 << kMiB;
        QTest::newRow("40 MiB, 4 connections") << 40 * kMiB << 4 << 2 * kMiB;
        QTest::newRow("1 GiB, 4 connections") << 1024 * kMiB << 4 << MultithreadedDownloader::PieceSize;
        QTest::newRow("3 MiB, 4 connections") << 3 * kMiB << 4 << kMiB;
    }
    void pieceSizeFollowsTheFile()
    {
        QFETCH(qint64, length);
        QFETCH(int, connections);
        QFETCH(qint64, pieceSize);
        QCOMPARE(PieceSchedule::pieceSize(length, connections), pieceSize);
    }

    void largeFileComesInPiecesInOrder()
    {
        const qint64 size = 14 * kMiB + kMiB / 2 + 5;
        const qint64 piece = PieceSchedule::pieceSize(size, 3);
        QCOMPARE(piece, kMiB);
        const QByteArray body = pattern(size, 1);
        m_server.serveBytes("/pieces.bin", body);
        const DownloadTask task = taskFor("/pieces.bin", body);
        QSignalSpy finished(m_downloader.get(), &MultithreadedDownloader::downloadFinished);

        start(task);
        QVERIFY(finished.wait(60000));
        QList<QByteArray> expected;
        for (qint64 at = 0; at < size; at += piece) {
            const qint64 end = at + piece;
            expected.append("bytes=" + QByteArray::number(at) + '-' + QByteArray::number(end >= size ? size : end - 1));
        }
        QList<QByteArray> ranges = rangesOf(m_server.requestsFor("/pieces.bin"));
        // In file order: the first pieces go out together, each further one
        // once a connection is free, so no request runs ahead of those before
        // it by more than the connection count.
        for (int i = 0; i < ranges.size(); ++i)
            QVERIFY2(expected.indexOf(ranges.at(i)) < i + 3, ranges.at(i).constData());
        std::sort(ranges.begin(), ranges.end(), [](const QByteArray &a, const QByteArray &b) {
            return a.mid(6).split('-').first().toLongLong() < b.mid(6).split('-').first().toLongLong();
        });
        QCOMPARE(ranges, expected);
        QCOMPARE(readFile(task.filePath), body);
        QCOMPARE(m_downloader->fetchedBytes(), size);
        QVERIFY(!QFile::exists(ResumeRecord::pathFor(task.filePath)));
    }

    // The next file's header probe goes out while the current file is still
    // downloading, and the next file starts on it without asking again.
    void nextFileIsProbedAhead()
    {
        const QByteArray first = pattern(300000, 5);
        const QByteArray second = pattern(200000, 6);
        FaultPlan stall;
        stall.stallAfterBytes = 1000;
        stall.stallMs = 1500;
        m_server.serveBytes("/first.bin", first, stall);
        m_server.serveBytes("/second.bin", second);
        const DownloadTask a = taskFor("/first.bin", first);
        const DownloadTask b = taskFor("/second.bin", second);
        QSignalSpy finished(m_downloader.get(), &MultithreadedDownloader::downloadFinished);
        QSignalSpy taskFinished(m_downloader.get(), &MultithreadedDownloader::taskFinished);

        QQueue<DownloadTask> queue;
        queue << a << b;
        m_downloader->addTasks(queue, 0, first.size() + second.size());
        QTRY_COMPARE_WITH_TIMEOUT(m_server.requestsFor("/second.bin").size(), 1, 20000);
        QCOMPARE(m_server.requestsFor("/second.bin").first().method, QByteArray("HEAD"));
        QCOMPARE(taskFinished.count(), 0); // the first file is still under way
        QVERIFY(finished.wait(30000));
        int heads = 0;
        for (const auto &request : m_server.requestsFor("/second.bin"))
            heads += request.method == "HEAD";
        QCOMPARE(heads, 1);
        QCOMPARE(readFile(a.filePath), first);
        QCOMPARE(readFile(b.filePath), second);
    }

    // The downloader goes away in the middle of a file (the launcher closed):
    // the next one asks only for what the record does not cover, and the
    // file is verified whole.
    void recordedRangesAreNotFetchedAgain()
    {
        const qint64 size = 20 * kMiB + 77;
        QCOMPARE(PieceSchedule::pieceSize(size, 3), kMiB);
        const QByteArray body = pattern(size, 2);
        FaultPlan stall;
        stall.stallAfterBytes = kMiB / 2;
        stall.stallMs = 120000;
        m_server.serveBytes("/resume.bin", body, stall);
        const DownloadTask task = taskFor("/resume.bin", body);
        const QString record = ResumeRecord::pathFor(task.filePath);

        start(task);
        // Every connection stalls half-way through its first piece; once the
        // writer has caught up it flushes and records.
        QTRY_VERIFY_WITH_TIMEOUT(recordedBytes(task, size) == 3 * kMiB / 2, 30000);
        m_downloader.reset();
        m_server.setFault("/resume.bin", FaultPlan());
        m_server.clearRequests();

        m_downloader = newDownloader();
        QSignalSpy finished(m_downloader.get(), &MultithreadedDownloader::downloadFinished);
        start(task);
        QVERIFY(finished.wait(60000));
        QCOMPARE(requestedBytes(rangesOf(m_server.requestsFor("/resume.bin")), size), size - 3 * kMiB / 2);
        QCOMPARE(m_downloader->fetchedBytes(), size - 3 * kMiB / 2);
        QCOMPARE(md5Of(readFile(task.filePath)), md5Of(body));
        QVERIFY(!QFile::exists(record));
    }

    // Replies for a file of another length than the probe found are refused
    // and the file is probed again after a pause; once the server answers
    // for the probed file again, the download completes without a word.
    void fileOfAnotherLengthIsProbedAgain()
    {
        const QByteArray body = pattern(6 * kMiB + 11, 8);
        FaultPlan otherTotal;
        otherTotal.contentRangeTotal = body.size() + 1;
        m_server.serveBytes("/changed.bin", body, otherTotal);
        m_downloader->setRetryPause(1000);
        const DownloadTask task = taskFor("/changed.bin", body);
        QSignalSpy finished(m_downloader.get(), &MultithreadedDownloader::downloadFinished);
        QSignalSpy failed(m_downloader.get(), &MultithreadedDownloader::failed);
        QSignalSpy states(m_downloader.get(), &AbstractMission::stateChanged);

        start(task);
        // The file's replies are refused and it closes until its new probe;
        // the download as a whole goes on.
        const auto refused = [this] {
            const auto requests = m_server.requestsFor("/changed.bin");
            return std::any_of(requests.begin(), requests.end(), [](const auto &r) { return r.method == "GET"; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(refused() && m_downloader->state() == AbstractMission::Stopped, 20000);
        QVERIFY(m_downloader->missions().isEmpty()); // every connection of the file stopped
        QCOMPARE(m_downloader->downloadState(), AbstractMission::Running);
        QCOMPARE(m_downloader->fetchedBytes(), qint64(0));
        m_server.setFault("/changed.bin", FaultPlan());
        QVERIFY(finished.wait(20000));
        QCOMPARE(failed.count(), 0);
        QCOMPARE(md5Of(readFile(task.filePath)), md5Of(body));
        int heads = 0;
        for (const auto &request : m_server.requestsFor("/changed.bin"))
            heads += request.method == "HEAD";
        QCOMPARE(heads, 2);
        QList<AbstractMission::State> announced;
        for (const QList<QVariant> &args : qAsConst(states))
            announced << args.at(0).value<AbstractMission::State>();
        QCOMPARE(announced, (QList<AbstractMission::State>{AbstractMission::Running, AbstractMission::Stopped}));
    }

    // A record that does not fit the file is dropped and the file starts
    // over; nothing of the damaged file survives.
    void unfitRecordStartsOver_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<qint64>("fileLength"); // -1: the announced length
        const QByteArray written = "\"written\":[[0,4194304]]";
        QTest::newRow("not JSON") << QByteArray("{\"md5\":") << qint64(-1);
        QTest::newRow("another file's MD5")
            << ("{\"md5\":\"0123456789abcdef0123456789abcdef\",\"size\":SIZE," + written + "}") << qint64(-1);
        QTest::newRow("another length") << ("{\"md5\":\"MD5\",\"size\":12345," + written + "}") << qint64(-1);
        QTest::newRow("ranges beyond the file")
            << QByteArray("{\"md5\":\"MD5\",\"size\":SIZE,\"written\":[[0,999999999]]}") << qint64(-1);
        QTest::newRow("ranges out of order")
            << QByteArray("{\"md5\":\"MD5\",\"size\":SIZE,\"written\":[[4194304,5000000],[0,100]]}") << qint64(-1);
        QTest::newRow("file shorter than recorded")
            << ("{\"md5\":\"MD5\",\"size\":SIZE," + written + "}") << qint64(1000);
    }
    void unfitRecordStartsOver()
    {
        QFETCH(QByteArray, record);
        QFETCH(qint64, fileLength);
        const qint64 size = 3 * MultithreadedDownloader::PieceSize + 11;
        const QByteArray body = pattern(size, 3);
        m_server.serveBytes("/stale.bin", body);
        const DownloadTask task = taskFor("/stale.bin", body);
        record.replace("SIZE", QByteArray::number(size)).replace("MD5", md5Of(body).toLatin1());
        // A file of garbage that a trusted record would keep.
        QVERIFY(writeFile(task.filePath, QByteArray(int(fileLength < 0 ? size : fileLength), 'x')));
        QVERIFY(writeFile(ResumeRecord::pathFor(task.filePath), record));
        QSignalSpy finished(m_downloader.get(), &MultithreadedDownloader::downloadFinished);

        start(task);
        QVERIFY(finished.wait(60000));
        QCOMPARE(requestedBytes(rangesOf(m_server.requestsFor("/stale.bin")), size), size);
        QCOMPARE(readFile(task.filePath), body);
        QVERIFY(!QFile::exists(ResumeRecord::pathFor(task.filePath)));
    }

    // The real thing: a child process downloading is killed with SIGKILL at
    // several points and started again each time. Every restart asks only for
    // what the record left by the killed one does not vouch for, the last one
    // for exactly that, and the server sends the file about once in all, not
    // the sum of the attempts.
    void killedDownloadContinues()
    {
        const qint64 size = 8 * kMiB;
        const QByteArray body = pattern(size, 4);
        FaultPlan slow;
        slow.bytesPerSecond = 512 * 1024; // per connection; two connections
        m_server.serveBytes("/killed.bin", body, slow);
        QTemporaryDir out;
        const QString manifest = out.filePath("manifest.txt");
        const QString md5 = md5Of(body);
        QVERIFY(writeFile(manifest, md5.toLatin1() + ' ' + QByteArray::number(size) + " killed.bin\n"));
        const QString filePath = out.filePath("files/killed.bin");

        ResumeRecord::Extents recorded;
        for (const qint64 point : {2 * kMiB, 4 * kMiB, 6 * kMiB}) {
            m_server.clearRequests();
            QProcess child;
            startBench(child, manifest, out.filePath("files"));
            QTRY_VERIFY_WITH_TIMEOUT(m_server.bytesSent("/killed.bin") >= point, 60000);
            child.kill(); // SIGKILL: no destructor, no last record
            QVERIFY(child.waitForFinished(10000));
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);
            const QList<QByteArray> asked = rangesOf(m_server.requestsFor("/killed.bin"));
            QVERIFY(!asked.isEmpty());
            for (const QByteArray &range : asked)
                QVERIFY2(!overlaps(range, recorded, size), range.constData());
            // Each restart goes on from what the record vouches for: the
            // file never falls back to zero.
            recorded = recordedExtents(filePath, md5, size);
            QVERIFY2(ResumeRecord::coveredBytes(recorded) > point - 3 * kMiB,
                     qPrintable(QString::number(ResumeRecord::coveredBytes(recorded))));
        }
        const qint64 missing = size - ResumeRecord::coveredBytes(recorded);
        const qint64 sentBefore = settledBytesSent("/killed.bin");
        m_server.clearRequests();
        QProcess last;
        startBench(last, manifest, out.filePath("files"));
        QVERIFY(last.waitForFinished(120000));
        const QByteArray output = last.readAllStandardOutput();
        QCOMPARE(last.exitCode(), 0);
        QVERIFY2(output.contains("complete=1"), output.constData());
        const QRegularExpressionMatch fetched =
            QRegularExpression("fetched_bytes=(\\d+)").match(QString::fromLatin1(output));
        QVERIFY2(fetched.hasMatch(), output.constData());
        QCOMPARE(fetched.captured(1).toLongLong(), missing);
        QCOMPARE(md5Of(readFile(filePath)), md5);
        const QList<QByteArray> asked = rangesOf(m_server.requestsFor("/killed.bin"));
        for (const QByteArray &range : asked)
            QVERIFY2(!overlaps(range, recorded, size), range.constData());
        QCOMPARE(requestedBytes(asked, size), missing);
        QCOMPARE(m_server.bytesSent("/killed.bin") - sentBefore, missing);
        // Sent in all: the file once, plus per kill what arrived after the
        // last record (at most a second, about 1 MiB here) and what was in
        // flight. Starting over each time would have sent 2 + 4 + 6 + 8 MiB.
        const qint64 sent = m_server.bytesSent("/killed.bin");
        QVERIFY2(sent < size + 3 * 2 * kMiB, qPrintable(QString::number(sent)));
        QVERIFY(sent >= size);
    }

private:
    std::unique_ptr<MultithreadedDownloader> newDownloader()
    {
        auto downloader = std::make_unique<MultithreadedDownloader>();
        downloader->setThreadCount(3);
        downloader->setRetryPause(50);
        return downloader;
    }

    DownloadTask taskFor(const QString &path, const QByteArray &body)
    {
        DownloadTask task;
        task.url = m_server.url(path);
        task.md5 = md5Of(body);
        task.filePath = m_files.filePath(QStringLiteral("temp") + path);
        task.fileSize = body.size();
        return task;
    }

    void start(const DownloadTask &task)
    {
        QQueue<DownloadTask> queue;
        queue.enqueue(task);
        m_downloader->addTasks(queue, 0, task.fileSize);
    }

    // The ranges a record vouches for, read without touching it.
    static ResumeRecord::Extents recordedExtents(const QString &filePath, const QString &md5, qint64 size)
    {
        ResumeRecord::Extents extents;
        QFile file(ResumeRecord::pathFor(filePath));
        if (!file.open(QIODevice::ReadOnly))
            return extents;
        const QJsonObject record = QJsonDocument::fromJson(file.readAll()).object();
        if (record.value("md5").toString() != md5 || record.value("size").toDouble() != double(size))
            return extents;
        for (const QJsonValue &pair : record.value("written").toArray())
            ResumeRecord::add(extents, qint64(pair.toArray().at(0).toDouble()),
                              qint64(pair.toArray().at(1).toDouble()));
        return extents;
    }

    static bool overlaps(const QByteArray &range, const ResumeRecord::Extents &extents, qint64 size)
    {
        const int dash = range.indexOf('-');
        const qint64 first = range.mid(6, dash - 6).toLongLong();
        const qint64 end = qMin(range.mid(dash + 1).toLongLong(), size - 1) + 1;
        for (auto it = extents.constBegin(); it != extents.constEnd(); ++it) {
            if (first < it.value() && it.key() < end)
                return true;
        }
        return false;
    }

    // What the server has sent of a route once a killed client's connections
    // have stopped taking bytes.
    qint64 settledBytesSent(const QString &path)
    {
        qint64 before = -1;
        qint64 now = m_server.bytesSent(path);
        for (int i = 0; i < 100 && now != before; ++i) {
            before = now;
            QTest::qWait(300);
            now = m_server.bytesSent(path);
        }
        return now;
    }

    static qint64 recordedBytes(const DownloadTask &task, qint64 size)
    {
        return ResumeRecord::coveredBytes(recordedExtents(task.filePath, task.md5, size));
    }

    void startBench(QProcess &child, const QString &manifest, const QString &outDir)
    {
        child.setProgram(QStringLiteral(ORVANE_BENCH_PATH));
        child.setArguments({"--base-url", m_server.url("/"), "--manifest", manifest, "--out", outDir, "--segments", "2",
                            "--continue"});
        child.start();
        QVERIFY(child.waitForStarted(10000));
    }

    IsolatedHome m_home;
    QTemporaryDir m_files;
    TestHttpServer m_server;
    std::unique_ptr<MultithreadedDownloader> m_downloader;
};

QTEST_GUILESS_MAIN(TestDownloadResume)
#include "tst_downloadresume.moc"
