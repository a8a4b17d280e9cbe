// Replies read into memory have a size limit on the decoded body: an endless
// body and a gzip bomb from a real server fail like network errors, and the
// peak memory of the process that read them stays small. Each request runs in
// a probe process of its own so that its peak memory is this reply's alone.
#include <QProcess>
#include <QtTest>

#include "TestHttpServer.h"
#include "downloader/ReplySizeLimit.h"

class TestNetQtReplyLimit : public QObject {
    Q_OBJECT

    OrvaneTest::TestHttpServer m_server;

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.start());
        m_server.serveGenerated("/endless", -1, false);
        m_server.serveGenerated("/bomb", 1024LL * 1024 * 1024, true);
        m_server.serveGenerated("/bomb96", 96LL * 1024 * 1024, true);
        m_server.serveGenerated("/small.gz", 1024 * 1024, true);
        m_server.serveGenerated("/limit", NetQt::ReplySizeLimit::kDefaultMaxBytes, false);
    }

    void bodiesAreLimited_data()
    {
        const qint64 limit = NetQt::ReplySizeLimit::kDefaultMaxBytes;
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<qint64>("maxPeakMiB"); // 0: no upper bound
        QTest::addColumn<qint64>("minPeakMiB");
        const QString refused = "error " + NetQt::ReplySizeLimit::exceededText(limit);
        QTest::newRow("endless body") << "/endless" << limit << refused << qint64(64) << qint64(0);
        QTest::newRow("gzip bomb, 1 GiB of zeros") << "/bomb" << limit << refused << qint64(64) << qint64(0);
        QTest::newRow("small gzip body") << "/small.gz" << limit << "finished 1048576" << qint64(64) << qint64(0);
        QTest::newRow("exactly the limit") << "/limit" << limit << QString("finished %1").arg(limit) << qint64(0)
                                           << qint64(0);
        // The probe does see a body held in memory: without a limit, 96 MiB of
        // decoded zeros show in its peak.
        QTest::newRow("no limit, 96 MiB bomb") << "/bomb96" << qint64(0) << "finished 100663296" << qint64(0)
                                               << qint64(96);
    }
    void bodiesAreLimited()
    {
        QFETCH(QString, path);
        QFETCH(qint64, maxBytes);
        QFETCH(QString, outcome);
        QFETCH(qint64, maxPeakMiB);
        QFETCH(qint64, minPeakMiB);

        QProcess probe;
        probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        probe.start(QCoreApplication::applicationDirPath() + "/replylimit_probe",
                    {m_server.url(path), QString::number(maxBytes)});
        QVERIFY(probe.waitForFinished(150000));
        QCOMPARE(probe.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(0), outcome);
        QVERIFY(lines.at(1).startsWith("hwm_kb "));
        const qint64 peakMiB = lines.at(1).mid(7).toLongLong() / 1024;
        qInfo("%s: peak resident memory %lld MiB", QTest::currentDataTag(), peakMiB);
        if (maxPeakMiB > 0)
            QVERIFY2(peakMiB < maxPeakMiB, qPrintable(QString("peak %1 MiB").arg(peakMiB)));
        QVERIFY2(peakMiB >= minPeakMiB, qPrintable(QString("peak %1 MiB").arg(peakMiB)));
    }
};

QTEST_GUILESS_MAIN(TestNetQtReplyLimit)
#include "tst_netqt_replylimit.moc"
