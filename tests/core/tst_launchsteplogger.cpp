// Step and failure reports as the logging service receives them.
#include "TestHttpServer.h"
#include "reporting/LaunchStepLogger.h"
#include "reporting/LocalLogger.h"
#include "reportprotocol/ReportDecoder.h"
#include "reportprotocol/SignedQuery.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

using namespace Orvane;

// Checks LaunchStepLogger's step and failure reports and LocalLogger's file against a local
// TestHttpServer that records every request. initTestCase points XDG_DATA_HOME at a temporary
// folder and registers both report endpoints before any logger exists; init clears the recorded
// requests, so each test counts only its own reports. received() turns each recorded request
// target back into a signature check and decoded keys. Failure reports are read right after
// logErrorStep returns, while step reports are awaited with QTRY because they are sent in
// parallel.
class TestLaunchStepLogger : public QObject
{
    Q_OBJECT
    OrvaneTest::TestHttpServer m_server;
    // Backs XDG_DATA_HOME, so LocalLogger's file lands in a folder removed with the test object.
    QTemporaryDir m_home;

    // Every report to `path` as the publisher reads it: whether its signature
    // holds, and its keys.
    struct Report
    {
        bool signatureValid = false;
        QMap<QString, QString> fields;
    };
    // Splits each recorded target with SignedQuery, records whether verify() returns Valid, and
    // decodes the signed data into a map of keys.
    QList<Report> received(const QString &path)
    {
        QList<Report> list;
        for (const auto &r : m_server.requestsFor(path)) {
            Orvane::SignedQuery query = Orvane::SignedQuery::fromTarget(r.target);
            const bool valid = query.verify() == Orvane::SignedQuery::Status::Valid;
            list << Report{valid, Orvane::ReportDecoder::decode(query.data()).toMap()};
        }
        return list;
    }

private slots:
    void initTestCase()
    {
        // Set before LocalLogger::instance() is first called in
        // localLoggerStartsFreshAndFormatsLines, whose AppDataLocation resolves under this folder.
        qputenv("XDG_DATA_HOME", m_home.filePath("data").toUtf8());
        QVERIFY(m_server.start());
        // Both endpoints answer "{}", so a report gets a completed reply rather than a missing
        // path.
        m_server.serveBytes(LaunchStepLogger::kStepLogPath, "{}");
        m_server.serveBytes(LaunchStepLogger::kBugLogPath, "{}");
    }
    void init() { m_server.clearRequests(); }

    void failureReportCarriesAllKeysAndBlocks()
    {
        // The braces around the uuid are stripped in the report: "{abc-def}" arrives as "abc-def";
        // 11 and 5 arrive as launcher_version and game_version.
        LaunchStepLogger logger("{abc-def}", 3, 7, 11, 5);
        logger.setServiceBaseUrl(m_server.baseUrl() + "/");
        // ExtractStart reports as step 180 and UnpackerNotFound as error code 28, as this debug
        // line and the step field both show.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^LaunchStep :  180  ErrorCode : 28 .*"));
        logger.logErrorStep(ExtractStart, UnpackerNotFound, "unpack exe not found", "", "http://x/y?a=1&b=2");
        // Blocking: the request is already on the server when the call returns.
        const auto reports = received(LaunchStepLogger::kBugLogPath);
        QCOMPARE(reports.size(), 1);
        QVERIFY(reports.first().signatureValid);
        const auto fields = reports.first().fields;
        // QMap keeps its keys sorted, so this list is in alphabetical order and names every key
        // exactly once.
        QCOMPARE(fields.keys(), (QStringList{"channel_id", "costTime", "cpu", "deviceTime", "error_content",
                                             "error_url", "game_version", "launcher_version", "pf_id", "step", "system",
                                             "system_version", "uuid"}));
        // An empty detail still leaves the " : " separator after the message.
        QCOMPARE(fields.value("error_content"), QString("unpack exe not found : "));
        QCOMPARE(fields.value("error_url"), QString("http://x/y?a=1&b=2"));
        QCOMPARE(fields.value("uuid"), QString("abc-def"));
        QCOMPARE(fields.value("step"), QString("180"));
        QCOMPARE(fields.value("launcher_version"), QString("11"));
        QCOMPARE(fields.value("game_version"), QString("5"));
        QCOMPARE(fields.value("cpu"), QSysInfo::prettyProductName());
    }

    void costTimeCountsFromPreviousReport()
    {
        LaunchStepLogger logger("u", 1, 1, 0, 0);
        logger.setServiceBaseUrl(m_server.baseUrl());
        // Sleeping 2.1 s before the first report makes its costTime 2 or 3, counted from the
        // logger's creation; the second report, sent straight after, counts from the first and
        // shows 0.
        QTest::qWait(2100);
        logger.logStep(LauncherStarted);
        logger.logStep(ConfigureLoaded);
        // Step reports do not block, so the test polls until both have arrived.
        QTRY_COMPARE_WITH_TIMEOUT(received(LaunchStepLogger::kStepLogPath).size(), 2, 20000);
        auto reports = received(LaunchStepLogger::kStepLogPath);
        // Order of arrival of two parallel requests is not fixed.
        std::sort(reports.begin(), reports.end(),
                  [](const Report &a, const Report &b) { return a.fields["step"].toInt() < b.fields["step"].toInt(); });
        const int first = reports.at(0).fields.value("costTime").toInt();
        QVERIFY2(first == 2 || first == 3, qPrintable(QString::number(first)));
        QCOMPARE(reports.at(1).fields.value("costTime").toInt(), 0);
    }

    // A failure whose detail is longer than the logging service takes in one
    // request still arrives: the detail is cut at its end, everything else
    // is whole and signed.
    void overlongFailureReportArrivesShortened()
    {
        LaunchStepLogger logger("u", 3, 7, 11, 5);
        logger.setServiceBaseUrl(m_server.baseUrl());
        // Multibyte text repeated 1000 times, far longer than one request can carry.
        const QString detail = QString::fromUtf8("文件 D:/Veyrun/数据 缺失;").repeated(1000);
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^LaunchStep :  180  ErrorCode : 28 .*"));
        logger.logErrorStep(ExtractStart, UnpackerNotFound, "unpack failed", detail, "http://x/y?a=1&b=2");
        const auto reports = received(LaunchStepLogger::kBugLogPath);
        QCOMPARE(reports.size(), 1);
        QVERIFY(reports.first().signatureValid);
        const QString content = reports.first().fields.value("error_content");
        // The message and the start of the detail survive whole; only the end is cut and marked
        // with "...".
        QVERIFY2(content.startsWith("unpack failed : " + detail.left(100)), qPrintable(content.left(200)));
        QVERIFY(content.endsWith("..."));
        // Shortening keeps as much as fits rather than dropping the detail.
        QVERIFY(content.size() > 400);
        QCOMPARE(reports.first().fields.value("error_url"), QString("http://x/y?a=1&b=2"));
        QCOMPARE(reports.first().fields.value("step"), QString("180"));
        // The stored target of the request itself stays within SignedQuery::MaxTargetBytes.
        QVERIFY(m_server.requestsFor(LaunchStepLogger::kBugLogPath).first().target.size() <=
                Orvane::SignedQuery::MaxTargetBytes);
    }

    // A logging service that accepts the connection and never answers must
    // not hold the launcher: the failure report gives up after its bound.
    void silentServiceDoesNotHang()
    {
        OrvaneTest::FaultPlan silent;
        // Delays headers by 120 s, twice the 60 s limit checked below, so only the report's own
        // bound can end the call.
        silent.delayBeforeHeadersMs = 120000;
        m_server.setFault(LaunchStepLogger::kBugLogPath, silent);
        LaunchStepLogger logger("u", 1, 1, 0, 0);
        logger.setServiceBaseUrl(m_server.baseUrl());
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^upload url error:  .*starterBugLog.*"));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^LaunchStep : .*"));
        QElapsedTimer timer;
        timer.start();
        logger.logErrorStep(ConfigureLoaded, ReadFailed, "configure parse failed", "", "");
        QVERIFY2(timer.elapsed() < 60000, qPrintable(QString::number(timer.elapsed())));
        // Clears the fault so later tests get answers from this endpoint.
        m_server.setFault(LaunchStepLogger::kBugLogPath, {});
    }

    void unreachableServiceIsLoggedOnly()
    {
        LaunchStepLogger logger("u", 1, 1, 0, 0);
        // Nothing listens on port 1, so the connection fails; the failure only produces the debug
        // messages expected below, and the call returns.
        logger.setServiceBaseUrl("http://127.0.0.1:1");
        QTest::ignoreMessage(
            QtDebugMsg,
            QRegularExpression("^upload url error:  \"http://127.0.0.1:1/Api/ClientServer/starterBugLog\\?.*"));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^LaunchStep : .*"));
        logger.logErrorStep(ConfigureLoaded, ReadFailed, "x", "y", "");
    }

    void localLoggerStartsFreshAndFormatsLines()
    {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QDir().mkpath(folder);
        QFile old(folder + "/orvane.log");
        // A line from an earlier run; the later count of exactly 2 lines shows the file was
        // started fresh.
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("line of an earlier run\n");
        old.close();

        LocalLogger *logger = LocalLogger::instance();
        QCOMPARE(logger->filePath(), folder + "/orvane.log");
        // log returns a result whose code is 0 and whose text is "Success".
        QCOMPARE(logger->log(RuntimeError, "Url Error", "Host not found").code, 0);
        QCOMPARE(logger->log(RuntimeError, "url is not valid").text, QString("Success"));
        QFile f(logger->filePath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        // With a detail the line reads "[time] title : detail"; without one, only the title
        // follows the timestamp.
        QVERIFY(QRegularExpression(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] Url Error : Host not found$)")
                    .match(lines[0])
                    .hasMatch());
        QVERIFY(QRegularExpression(R"(^\[[^\]]+\] url is not valid$)").match(lines[1]).hasMatch());
    }
};

QTEST_GUILESS_MAIN(TestLaunchStepLogger)
#include "tst_launchsteplogger.moc"
