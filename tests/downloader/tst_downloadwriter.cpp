#include "TestFiles.h"
#include "downloader/MultithreadedDownloaderWriter.h"
#include "downloader/ResumeRecorder.h"
#include "downloader/StreamingMd5.h"

#include <QDir>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

using Orvane::MultithreadedDownloaderWriter;
using Orvane::ResumeRecord;
using Orvane::ResumeRecorder;
using Orvane::StreamingMd5;

namespace {

// Holds every write until the test opens the gate: the queue's state is then
// known exactly, whatever the speed of the disk.
class GatedWriter : public MultithreadedDownloaderWriter
{
public:
    ~GatedWriter() override
    {
        // A test that failed half-way must not leave the thread at the gate.
        gate.release(1 << 20);
        wait();
    }

    QSemaphore gate;

protected:
    bool writeAt(qint64 position, const QByteArray &data, QString &errorText, bool &noSpace) override
    {
        gate.acquire();
        return MultithreadedDownloaderWriter::writeAt(position, data, errorText, noSpace);
    }
};

#ifdef Q_OS_LINUX
int currentThreadNice()
{
    errno = 0;
    return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
}

// The nice values of all threads of this process.
QList<int> threadNiceValues()
{
    QList<int> values;
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(task));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // The name in parentheses may hold spaces; the fields after it do not.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 16)
            values.append(fields.at(16).toInt()); // field 19 of the whole line
    }
    return values;
}
#endif

// Remembers the nice value of the thread that writes.
class PriorityRecordingWriter : public MultithreadedDownloaderWriter
{
public:
    std::atomic<int> writerNice{1000};

protected:
    bool writeAt(qint64 position, const QByteArray &data, QString &errorText, bool &noSpace) override
    {
#ifdef Q_OS_LINUX
        writerNice = currentThreadNice();
#endif
        return MultithreadedDownloaderWriter::writeAt(position, data, errorText, noSpace);
    }
};

} // namespace

class TestDownloadWriter : public QObject
{
    Q_OBJECT
private slots:
    void openCreatesMissingFolders()
    {
        const QString path = m_dir.filePath("a/b/c/pkg.bin");
        MultithreadedDownloaderWriter writer;
        writer.setFileName(path);
        writer.setSize(10);
        QVERIFY(writer.open());
        writer.close();
        QCOMPARE(QFileInfo(path).size(), qint64(10));
    }

    void openEmptiesAndSizesExistingFile_data()
    {
        QTest::addColumn<int>("oldSize");
        QTest::newRow("longer before") << 5000;
        QTest::newRow("shorter before") << 100;
    }
    void openEmptiesAndSizesExistingFile()
    {
        QFETCH(int, oldSize);
        const QString path = m_dir.filePath("existing.bin");
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(oldSize, 'x'));
        old.close();

        MultithreadedDownloaderWriter writer;
        writer.setFileName(path);
        writer.setSize(2000);
        QVERIFY(writer.open());
        QVERIFY(writer.open()); // already open: no second truncation, still true
        writer.close();
        writer.close(); // closing a closed file does nothing
        QCOMPARE(readFile(path), QByteArray(2000, '\0'));
    }

    void openFailsWhereNoFileCanBeMade()
    {
        MultithreadedDownloaderWriter writer;
        writer.setFileName(m_dir.path()); // a directory
        writer.setSize(10);
        QVERIFY(!writer.open());
    }

    void chunksLandAtTheirOffsets_data()
    {
        QTest::addColumn<QList<int>>("order");
        QTest::newRow("in order") << QList<int>{0, 1, 2, 3};
        QTest::newRow("reversed") << QList<int>{3, 2, 1, 0};
        QTest::newRow("interleaved") << QList<int>{2, 0, 3, 1};
    }
    void chunksLandAtTheirOffsets()
    {
        QFETCH(QList<int>, order);
        const QString path = m_dir.filePath("offsets.bin");
        const QByteArray expected = pattern(2000, 3);
        MultithreadedDownloaderWriter writer;
        writer.setFileName(path);
        writer.setSize(expected.size());
        QVERIFY(writer.open());
        for (int index : order)
            writer.write(expected.mid(index * 500, 500), index * 500);
        QTRY_VERIFY_WITH_TIMEOUT(!writer.isRunning(), 10000);
        writer.close();
        QCOMPARE(readFile(path), expected);
    }

    // A chunk that arrives while the thread lingers after emptying its queue is
    // written by that same thread run. The linger is stretched so that a loaded
    // machine cannot make the test miss the window.
    void chunkDuringLingerUsesSameRun()
    {
        const QString path = m_dir.filePath("linger.bin");
        MultithreadedDownloaderWriter writer;
        writer.setFileName(path);
        writer.setSize(8);
        writer.setLinger(3000);
        QVERIFY(writer.open());
        QSignalSpy started(&writer, &QThread::started);
        QSignalSpy finished(&writer, &QThread::finished);

        writer.write("AAAA", 0);
        QTRY_COMPARE_WITH_TIMEOUT(readFile(path).left(4), QByteArray("AAAA"), 10000);
        QVERIFY(writer.isRunning());
        writer.write("BBBB", 4);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        QTRY_VERIFY(!writer.isRunning());
        QCOMPARE(started.count(), 1);
        writer.close();
        QCOMPARE(readFile(path), QByteArray("AAAABBBB"));
    }

    // Writes timed around the moment the thread decides to end: none may stay
    // in the queue without a thread to write it.
    void noChunkLeftWhenThreadEnds()
    {
        const QString path = m_dir.filePath("race.bin");
        const int chunks = 4000;
        const int chunkSize = 64;
        MultithreadedDownloaderWriter writer;
        writer.setFileName(path);
        writer.setSize(qint64(chunks) * chunkSize);
        writer.setLinger(0);
        QVERIFY(writer.open());
        QByteArray expected;
        for (int i = 0; i < chunks; ++i) {
            const QByteArray chunk = pattern(chunkSize, i);
            expected += chunk;
            if (QRandomGenerator::global()->bounded(2) == 0)
                QThread::usleep(QRandomGenerator::global()->bounded(30));
            writer.write(chunk, qint64(i) * chunkSize);
            // Each chunk is written without help from a later write; the next
            // write then comes just as the thread is about to end (no linger),
            // the moment a chunk could be left behind.
            QElapsedTimer spin;
            spin.start();
            while (writer.queuedBytes() > 0 && spin.elapsed() < 10000)
                QThread::yieldCurrentThread();
            QVERIFY2(writer.queuedBytes() == 0, qPrintable(QStringLiteral("chunk %1 left in the queue").arg(i)));
        }
        QTRY_VERIFY_WITH_TIMEOUT(writer.queuedBytes() == 0 && !writer.isRunning(), 20000);
        writer.close();
        QCOMPARE(readFile(path), expected);
    }

    // Above its limit the queue asks writers to hold back, and says when to go on.
    void fullQueueSignalsWhenDrained()
    {
        const QString path = m_dir.filePath("pressure.bin");
        const int chunk = 512 * 1024;
        const int size = 4 * chunk;
        GatedWriter writer;
        writer.setFileName(path);
        writer.setSize(size);
        writer.setQueueLimit(2 * chunk);
        QVERIFY(writer.open());
        QSignalSpy drained(&writer, &MultithreadedDownloaderWriter::queueDrained);
        writer.write(QByteArray(chunk, 'a'), 0);
        QVERIFY(writer.hasRoom()); // below the limit
        for (int i = 1; i < 4; ++i)
            writer.write(QByteArray(chunk, char('a' + i)), qint64(i) * chunk);
        QVERIFY(!writer.hasRoom()); // four chunks held back: twice the limit
        writer.gate.release(1);
        QTest::qWait(100);
        QCOMPARE(drained.count(), 0); // three chunks left: still above half the limit
        QVERIFY(!writer.hasRoom());
        writer.gate.release(2);
        // One chunk left: half the limit. (Emitted on the writer's thread,
        // possibly before a wait() could begin.)
        QTRY_COMPARE_WITH_TIMEOUT(drained.count(), 1, 20000);
        QVERIFY(writer.hasRoom());
        writer.gate.release(1);
        QTRY_VERIFY_WITH_TIMEOUT(!writer.isRunning(), 10000);
        writer.close();
        const QByteArray written = readFile(path);
        QCOMPARE(written.size(), size);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(written.at(i * chunk + chunk - 1), char('a' + i));
    }

    // The digest computed while writing equals the MD5 of the file on disk,
    // whatever the order of the chunks (segments arrive interleaved).
    void streamedDigestMatchesFile_data()
    {
        QTest::addColumn<QList<int>>("order");
        QTest::addColumn<int>("chunkSize");
        QTest::newRow("in order") << QList<int>{0, 1, 2, 3, 4, 5} << 1000;
        QTest::newRow("segments interleaved") << QList<int>{0, 3, 1, 4, 2, 5} << 1000;
        QTest::newRow("prefix last") << QList<int>{5, 4, 3, 2, 1, 0} << 1000;
        QTest::newRow("larger than one catch-up step")
            << QList<int>{3, 4, 5, 0, 1, 2} << int(StreamingMd5::CatchUpStep / 2 + 7);
    }
    void streamedDigestMatchesFile()
    {
        QFETCH(QList<int>, order);
        QFETCH(int, chunkSize);
        const QString path = m_dir.filePath("digest.bin");
        const QByteArray expected = pattern(6 * chunkSize, 11);
        MultithreadedDownloaderWriter writer;
        writer.setFileName(path);
        writer.setSize(expected.size());
        QVERIFY(writer.open());
        for (int index : order)
            writer.write(expected.mid(index * chunkSize, chunkSize), qint64(index) * chunkSize);
        writer.finishWhenIdle();
        QTRY_VERIFY_WITH_TIMEOUT(!writer.isRunning(), 20000);
        writer.close();
        QVERIFY(!writer.takeDigest(m_dir.filePath("other.bin")));
        std::unique_ptr<StreamingMd5> digest = writer.takeDigest(path);
        QVERIFY(digest);
        QVERIFY(!writer.takeDigest(path)); // handed over once
        QCOMPARE(digest->finish(), md5Of(expected));
    }

    // A write into the part already hashed makes the digest step aside, so
    // that the file itself is read; gaps are hashed as the file holds them.
    void digestStepsAsideWhenUnsure()
    {
        const QString path = m_dir.filePath("unsure.bin");
        const QByteArray content = pattern(3000, 2);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();

        StreamingMd5 rewritten;
        rewritten.reset(path);
        rewritten.written(0, 1000);
        QVERIFY(rewritten.hasCatchUp());
        rewritten.catchUp();
        rewritten.written(0, 500);
        QCOMPARE(rewritten.finish(), QString());

        StreamingMd5 partial;
        partial.reset(path);
        partial.written(2000, 1000);
        partial.written(0, 1000); // 1000..1999 never reported
        partial.catchUp();
        QVERIFY(!partial.hasCatchUp());
        QCOMPARE(partial.finish(), md5Of(content));
    }

    // The recorder vouches for the ranges handed to it once the file is
    // flushed; after end() nothing of that file is recorded any more, and a
    // file that is gone is never brought back by a late flush.
    void recorderRecordsOnlyTheCurrentFile()
    {
        const QString path = m_dir.filePath("recorded.bin");
        const QString md5 = QStringLiteral("0123456789abcdef0123456789abcdef");
        const qint64 size = 4096;
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(size));
        file.close();
        ResumeRecord::Extents written;
        ResumeRecord::add(written, 0, 1024);
        ResumeRecord::add(written, 2048, 3072);

        ResumeRecorder recorder;
        recorder.begin(path, md5, size);
        recorder.record(written);
        QTRY_VERIFY(recorder.isIdle());
        QCOMPARE(ResumeRecord::load(path, md5, size), written);

        recorder.end();
        ResumeRecord::remove(path);
        recorder.record(written);
        QTRY_VERIFY(recorder.isIdle());
        QVERIFY(!QFile::exists(ResumeRecord::pathFor(path)));

        const QString gone = m_dir.filePath("gone.bin");
        recorder.begin(gone, md5, size);
        recorder.record(written);
        QTRY_VERIFY(recorder.isIdle());
        QVERIFY(!QFile::exists(gone));
        QVERIFY(!QFile::exists(ResumeRecord::pathFor(gone)));
    }

    // A written buffer is read into again, unless someone still holds its
    // bytes: reusing that one would change data under its holder's feet.
    void writtenBuffersComeBackUnlessShared()
    {
        const QString path = m_dir.filePath("buffers.bin");
        const int size = MultithreadedDownloaderWriter::ChunkBufferSize;
        MultithreadedDownloaderWriter writer;
        writer.setFileName(path);
        writer.setSize(2 * qint64(size));
        QVERIFY(writer.open());

        QByteArray kept = writer.takeBuffer(size);
        QCOMPARE(kept.size(), size);
        kept.fill('k');
        const char *keptData = kept.constData();
        writer.write(kept, 0);
        writer.finishWhenIdle();
        writer.wait();
        QByteArray next = writer.takeBuffer(size);
        QVERIFY(next.constData() != keptData);
        QCOMPARE(kept, QByteArray(size, 'k'));

        next.fill('n');
        const char *nextData = next.constData();
        writer.write(next, size);
        next = QByteArray();
        writer.finishWhenIdle();
        writer.wait();
        const QByteArray reused = writer.takeBuffer(size);
        QVERIFY(static_cast<const void *>(reused.constData()) == static_cast<const void *>(nextData));
        QCOMPARE(reused.size(), size);
        writer.close();
        QCOMPARE(readFile(path), QByteArray(size, 'k') + QByteArray(size, 'n'));
    }

    // The queue is bounded by the bytes it holds, so a chunk must not hold
    // much more memory than bytes: a throttled download reads a few KiB at a
    // time, and a reused buffer behind each of those once held gigabytes.
    void everyChunkCostsAtMostTwiceItsSize_data()
    {
        QTest::addColumn<int>("size");
        const int full = MultithreadedDownloaderWriter::ChunkBufferSize;
        for (int size : {1, 100, 16 * 1024, full / 2 - 1, full / 2, full - 1, full})
            QTest::newRow(qPrintable(QString::number(size))) << size;
    }
    void everyChunkCostsAtMostTwiceItsSize()
    {
        QFETCH(int, size);
        const int full = MultithreadedDownloaderWriter::ChunkBufferSize;
        MultithreadedDownloaderWriter writer;
        writer.setFileName(m_dir.filePath("cost.bin"));
        writer.setSize(full);
        QVERIFY(writer.open());
        // A written full-size buffer waits for reuse.
        writer.write(writer.takeBuffer(full), 0);
        writer.finishWhenIdle();
        writer.wait();
        const QByteArray buffer = writer.takeBuffer(size);
        QCOMPARE(buffer.size(), size);
        QVERIFY2(buffer.capacity() <= 2 * size,
                 qPrintable(QStringLiteral("capacity %1 for %2 bytes").arg(buffer.capacity()).arg(size)));
        writer.close();
    }

    // The disk waits better than the network and the hash: the writer's
    // thread runs below normal, the caller's priority is left alone.
    void writerThreadRunsBelowNormalPriority()
    {
#ifndef Q_OS_LINUX
        QSKIP("thread nice values are a Linux notion");
#else
        const int callerNice = currentThreadNice();
        PriorityRecordingWriter writer;
        writer.setFileName(m_dir.filePath("nice.bin"));
        writer.setSize(1000);
        QVERIFY(writer.open());
        writer.write(QByteArray(1000, 'x'), 0);
        writer.finishWhenIdle();
        writer.wait();
        writer.close();
        QCOMPARE(writer.writerNice.load(), 10);
        QCOMPARE(currentThreadNice(), callerNice);
#endif
    }

    // The hash that follows a download is what the player waits for: it runs
    // above normal where the system permits a thread to be raised, and the
    // rest of the process keeps its priority.
    void followingHashRunsAboveNormalWherePermitted()
    {
#ifndef Q_OS_LINUX
        QSKIP("thread nice values are a Linux notion");
#else
        bool mayRaise = false;
        std::thread probe(
            [&mayRaise] { mayRaise = setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -5) == 0; });
        probe.join();
        const int callerNice = currentThreadNice();
        const int raisedBefore = threadNiceValues().count(-5);

        const QString path = m_dir.filePath("follow.bin");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(pattern(4096, 3));
        file.close();
        StreamingMd5 digest;
        digest.reset(path);
        digest.follow();
        digest.written(0, 4096);
        QTRY_COMPARE(digest.hashedBytes(), qint64(4096));
        const QList<int> nice = threadNiceValues();
        QCOMPARE(nice.count(-5), raisedBefore + (mayRaise ? 1 : 0));
        QCOMPARE(currentThreadNice(), callerNice);
        QCOMPARE(digest.finish(), md5Of(pattern(4096, 3)));
        QCOMPARE(threadNiceValues().count(-5), raisedBefore);
#endif
    }

private:
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestDownloadWriter)
#include "tst_downloadwriter.moc"
