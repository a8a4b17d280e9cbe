// The speed limit on a clock the test steps itself: what the connections get
// over short windows and over seconds, whatever the wall clock does.

#include "downloader/DownloadThrottle.h"
#include "downloader/MultithreadedDownloaderWriter.h"

#include <QtTest>

#include <deque>

using namespace Orvane;

namespace {

constexpr qint64 kMs = 1000 * 1000; // nanoseconds

// A stretch of the simulated transfer: `readers` connections each asking for
// `wanted` bytes at every step (0 readers: everybody waits, for the disk or a
// pause, and the bucket fills meanwhile).
struct Phase
{
    qint64 ms;
    int readers;
    qint64 wanted;
};

struct Grant
{
    qint64 atNs;
    qint64 bytes;
};

} // namespace

Q_DECLARE_METATYPE(QList<Phase>)

class TestDownloadThrottle : public QObject
{
    Q_OBJECT
private slots:
    // Greedy connections read whenever the limit lets them, with pauses in
    // between that let the bucket fill. Over any 250 ms the bytes granted stay
    // within 20 % of the limit (a bucket of a whole second, or even a tenth,
    // hands out far more right after a pause), and over each stretch of
    // several seconds the average is the limit within 20 %.
    void limitHoldsOverShortWindowsAndSeconds_data()
    {
        QTest::addColumn<qint64>("rate");
        QTest::addColumn<QList<Phase>>("phases");
        const qint64 chunk = MultithreadedDownloaderWriter::ChunkBufferSize;
        const QList<Phase> pauses{{3000, 4, chunk}, {2000, 0, 0}, {3000, 4, chunk}, {700, 0, 0},
                                  {250, 4, chunk},  {1500, 0, 0}, {4000, 1, chunk}};
        QTest::newRow("10 KiB/s, four connections") << qint64(10 * 1024) << pauses;
        QTest::newRow("100 KiB/s, four connections") << qint64(100 * 1024) << pauses;
        QTest::newRow("1 MiB/s, four connections") << qint64(1024 * 1024) << pauses;
        QTest::newRow("64 MiB/s, four connections") << qint64(64 * 1024 * 1024) << pauses;
        QTest::newRow("1 MiB/s, small reads")
            << qint64(1024 * 1024) << QList<Phase>{{3000, 2, 1500}, {1000, 0, 0}, {3000, 3, 1500}};
    }
    void limitHoldsOverShortWindowsAndSeconds()
    {
        QFETCH(qint64, rate);
        QFETCH(QList<Phase>, phases);
        qint64 nowNs = 0;
        DownloadThrottle throttle;
        throttle.setClock([&nowNs] { return nowNs; });
        throttle.setRate(rate);

        // Uneven steps, as event loop turns are.
        const qint64 stepsMs[] = {1, 3, 2, 7, 1, 4};
        int step = 0;
        std::deque<Grant> window;
        qint64 inWindow = 0;
        qint64 worstWindow = 0;
        const qint64 windowNs = 250 * kMs;
        for (const Phase &phase : qAsConst(phases)) {
            const qint64 endNs = nowNs + phase.ms * kMs;
            qint64 granted = 0;
            while (nowNs < endNs) {
                for (int reader = 0; reader < phase.readers; ++reader) {
                    const qint64 bytes = throttle.take(phase.wanted);
                    QVERIFY(bytes >= 0 && bytes <= phase.wanted);
                    if (bytes == 0)
                        continue;
                    granted += bytes;
                    window.push_back({nowNs, bytes});
                    inWindow += bytes;
                    while (window.front().atNs <= nowNs - windowNs) {
                        inWindow -= window.front().bytes;
                        window.pop_front();
                    }
                    worstWindow = qMax(worstWindow, inWindow);
                }
                nowNs += stepsMs[step++ % 6] * kMs;
            }
            if (phase.readers > 0 && phase.ms >= 2000) {
                const double average = double(granted) * 1000.0 / double(phase.ms);
                QVERIFY2(average >= 0.8 * double(rate) && average <= 1.2 * double(rate),
                         qPrintable(QStringLiteral("%1 B/s over %2 ms at a limit of %3 B/s")
                                        .arg(average, 0, 'f', 0)
                                        .arg(phase.ms)
                                        .arg(rate)));
            }
        }
        QVERIFY2(double(worstWindow) <= 1.2 * double(rate) / 4.0,
                 qPrintable(QStringLiteral("%1 bytes within 250 ms at a limit of %2 B/s").arg(worstWindow).arg(rate)));
    }

    // A lower limit in the middle of a transfer holds at once: what was
    // gathered under the old one is not handed out at the old rate.
    void lowerRateHoldsAtOnce()
    {
        qint64 nowNs = 0;
        DownloadThrottle throttle;
        throttle.setClock([&nowNs] { return nowNs; });
        throttle.setRate(64 * 1024 * 1024);
        nowNs += 2000 * kMs; // idle: the bucket is full at the old rate
        const qint64 lowered = 100 * 1024;
        throttle.setRate(lowered);
        qint64 granted = 0;
        for (qint64 ms = 0; ms < 250; ms += 5, nowNs += 5 * kMs)
            granted += throttle.take(1024 * 1024);
        QVERIFY2(double(granted) <= 1.2 * double(lowered) / 4.0, qPrintable(QString::number(granted)));
        throttle.setRate(0);
        QCOMPARE(throttle.take(12345678), qint64(12345678)); // no limit: everything at once
    }
};

QTEST_GUILESS_MAIN(TestDownloadThrottle)
#include "tst_downloadthrottle.moc"
