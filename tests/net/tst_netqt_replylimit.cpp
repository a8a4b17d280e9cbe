// A document read into memory (NetQt::HttpDocument, the one path of the
// launcher's documents) is bounded in size and time whatever the server does:
// an endless body, plain or chunked, an announced length far above the limit,
// a gzip bomb (chunked, or in one piece with its Content-Length as a real
// server sends it) and a server that never answers all end with an error,
// and the peak memory of the process that read them stays small. Each request
// runs in a probe process of its own so that its peak memory is this reply's
// alone.
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include "TestHttpServer.h"
#include "netqt/HttpClient.h"
#include "netqt/HttpDocument.h"
#include "netqt/ReplySizeLimit.h"

class TestNetQtReplyLimit : public QObject
{
    Q_OBJECT

    OrvaneTest::TestHttpServer m_server;

    struct ProbeResult
    {
        QString outcome;
        qint64 peakMiB = -1;
        qint64 elapsedMs = -1;
    };

    ProbeResult probe(const QString &path, qint64 maxBytes, int timeoutMs)
    {
        ProbeResult result;
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QCoreApplication::applicationDirPath() + "/replylimit_probe",
                      {m_server.url(path), QString::number(maxBytes), QString::number(timeoutMs)});
        if (!process.waitForFinished(150000) || process.exitCode() != 0)
            return result;
        const QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        if (lines.size() != 3 || !lines.at(1).startsWith("hwm_kb ") || !lines.at(2).startsWith("elapsed_ms "))
            return result;
        result.outcome = lines.at(0);
        result.peakMiB = lines.at(1).mid(7).toLongLong() / 1024;
        result.elapsedMs = lines.at(2).mid(11).toLongLong();
        return result;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.start());
        m_server.serveGenerated("/endless", -1, false);
        // Headers announcing 1 TiB, then silence: only the announcement can end it early.
        OrvaneTest::FaultPlan announced;
        announced.contentLengthOverride = 1LL << 40;
        announced.stallAfterBytes = 0;
        announced.stallMs = 3600 * 1000;
        m_server.serveBytes("/announced-1TiB", QByteArray(64 * 1024, 'x'), announced);
        m_server.serveGenerated("/bomb", 1024LL * 1024 * 1024, true);
        QElapsedTimer made;
        made.start();
        m_server.serveGeneratedWithLength("/bomb-with-length", 1024LL * 1024 * 1024, true);
        qInfo("gzip bomb of 1 GiB made in %lld ms", made.elapsed());
        m_server.serveGenerated("/small.gz", 1024 * 1024, true);
        m_server.serveGenerated("/limit", NetQt::ReplySizeLimit::kDefaultMaxBytes, false);
        m_server.serveGeneratedWithLength("/plain96", 96LL * 1024 * 1024, false);
        OrvaneTest::FaultPlan silent;
        silent.delayBeforeHeadersMs = 3600 * 1000;
        m_server.serveBytes("/silent.json", "{}", silent, "application/json");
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
        const QString encoded = "error Reply body encoded as \"gzip\" although only the identity encoding was accepted";
        QTest::newRow("endless chunked body") << "/endless" << limit << refused << qint64(64) << qint64(0);
        QTest::newRow("1 TiB announced, plain") << "/announced-1TiB" << limit << refused << qint64(64) << qint64(0);
        QTest::newRow("gzip bomb, 1 GiB of zeros, chunked") << "/bomb" << limit << encoded << qint64(64) << qint64(0);
        QTest::newRow("gzip bomb, 1 GiB of zeros, with Content-Length")
            << "/bomb-with-length" << limit << encoded << qint64(64) << qint64(0);
        // Compressed bytes are no document, small or not.
        QTest::newRow("small gzip body") << "/small.gz" << limit << encoded << qint64(64) << qint64(0);
        QTest::newRow("exactly the limit")
            << "/limit" << limit << QString("finished %1").arg(limit) << qint64(0) << qint64(0);
        // The probe does see a body held in memory: without a limit, 96 MiB
        // show in its peak.
        QTest::newRow("no limit, 96 MiB") << "/plain96" << qint64(0) << "finished 100663296" << qint64(0) << qint64(96);
    }
    void bodiesAreLimited()
    {
        QFETCH(QString, path);
        QFETCH(qint64, maxBytes);
        QFETCH(QString, outcome);
        QFETCH(qint64, maxPeakMiB);
        QFETCH(qint64, minPeakMiB);

        const ProbeResult result = probe(path, maxBytes, 20000);
        qInfo("%s: %s, peak resident memory %lld MiB, %lld ms", QTest::currentDataTag(), qPrintable(result.outcome),
              result.peakMiB, result.elapsedMs);
        QVERIFY2(result.peakMiB >= 0, "the probe failed");
        if (maxPeakMiB > 0)
            QVERIFY2(result.peakMiB < maxPeakMiB, qPrintable(QString("peak %1 MiB").arg(result.peakMiB)));
        QVERIFY2(result.peakMiB >= minPeakMiB, qPrintable(QString("peak %1 MiB").arg(result.peakMiB)));
        QCOMPARE(result.outcome, outcome);
    }

    // A server that accepts and never answers holds the reader only until
    // its deadline.
    void silentServerEndsAtTheDeadline()
    {
        const ProbeResult result = probe("/silent.json", NetQt::ReplySizeLimit::kDefaultMaxBytes, 700);
        QCOMPARE(result.outcome, "error " + NetQt::HttpDocument::timeoutText(700));
        qInfo("silent server given up after %lld ms", result.elapsedMs);
        QVERIFY2(result.elapsedMs >= 600 && result.elapsedMs < 10000, qPrintable(QString::number(result.elapsedMs)));
    }

    // Every NetQt request asks for the bytes as sent unless its caller chose.
    void requestsAskForTheIdentityEncoding()
    {
        m_server.serveBytes("/doc.json", "{\"a\":1}", {}, "application/json");
        NetQt::HttpClient client;
        const NetQt::HttpDocument document = NetQt::HttpDocument::get(client, QUrl(m_server.url("/doc.json")), 10000);
        QVERIFY2(document.ok(), qPrintable(document.error()));
        QCOMPARE(document.body(), QByteArray("{\"a\":1}"));
        bool finished = false;
        client.get(m_server.url("/doc.json"))
            .rawHeader("Accept-Encoding", "br")
            .subscribe(NetQt::CallbackKind::Finished, NetQt::VoidCallback([&finished] { finished = true; }))
            .blocking(true)
            .timeoutSeconds(10)
            .exec();
        QVERIFY(finished);
        const auto requests = m_server.requestsFor("/doc.json");
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.at(0).headers.value("accept-encoding"), QByteArray("identity"));
        QCOMPARE(requests.at(1).headers.value("accept-encoding"), QByteArray("br"));
    }
};

QTEST_GUILESS_MAIN(TestNetQtReplyLimit)
#include "tst_netqt_replylimit.moc"
