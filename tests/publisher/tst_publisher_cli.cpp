// The tool as a person uses it: one command starts the service with freshly
// built content on 127.0.0.1, curl walks it (configuration, manifest, a ranged
// package read, a report), and the service ends cleanly on SIGTERM.
#include "ContentLayout.h"
#include "PublisherFixture.h"
#include "platform/Utils.h"
#include "reportprotocol/SignedQuery.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace OrvanePublisher;

namespace {

// Path of the tool under test, built from the ORVANE_BIN_DIR macro at compile time; initTestCase
// fails unless it is an executable file.
const QString kTool = QStringLiteral(ORVANE_BIN_DIR "/orvane-publisher");

} // namespace

// QtTest runs the slots in declaration order, and they all share one service process: initTestCase
// starts it, the two test slots talk to it over curl, and cleanupTestCase stops it.
class TestPublisherCli : public QObject
{
    Q_OBJECT
private:
    // Holds the launcher source folder, the content folder the service builds and serves, and the
    // ready file; the tests read served files back from "content/..." below it.
    QTemporaryDir m_dir;
    // The single tool process, started in initTestCase and ended with SIGTERM in cleanupTestCase.
    QProcess m_service;
    QString m_baseUrl;

private slots:
    void initTestCase()
    {
        // QSKIP in initTestCase skips every test in the class, so nothing runs without curl.
        if (QStandardPaths::findExecutable("curl").isEmpty())
            QSKIP("curl is not installed");
        QVERIFY(QFileInfo(kTool).isExecutable());
        // A launcher source folder holding one file, OrvaneLauncher, with the eight bytes
        // "launcher"; it is passed to the tool through --launcher-source.
        const QString launcherSource = m_dir.filePath("launcher");
        QDir().mkpath(launcherSource);
        QFile launcher(launcherSource + "/OrvaneLauncher");
        QVERIFY(launcher.open(QIODevice::WriteOnly));
        launcher.write("launcher");
        launcher.close();

        // With "--port 0" the port is not known in advance, so the test waits for the tool to
        // write its base URL into this file.
        const QString ready = m_dir.filePath("service.url");
        // The tool's stderr goes straight to the test's stderr, so build and service messages show
        // up in the test log.
        m_service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_service.start(kTool, {"serve", "--rebuild", "--content", m_dir.filePath("content"), "--port", "0",
                                "--ready-file", ready, "--game-data-size", "200000", "--volume-size", "65536",
                                "--launcher-source", launcherSource});
        QVERIFY(m_service.waitForStarted());
        // The wait allows up to 60 s because --rebuild builds the content before the service
        // starts listening.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(ready), 60000);
        // trimmed() removes the trailing newline so that paths can be appended directly.
        m_baseUrl = QString::fromUtf8(PublisherFixture::fileBytes(ready)).trimmed();
        QVERIFY(m_baseUrl.startsWith("http://127.0.0.1:"));
    }

    // The steps depend on each other: the configuration gives game_cdn_url, that URL locates the
    // manifest, and the manifest gives the volume path and its MD5.
    void curlWalksTheService()
    {
        // Configuration, with the launcher's own signing.
        const QUrl configUrl = Orvane::SignedQuery::signedUrl(QUrl(m_baseUrl + ContentLayout::configPath()),
                                                              {{"pf_id", "3"}, {"channel_id", "7"}});
        // If the reply is not JSON, the result is an empty object, gameCdn comes out empty, and
        // the startsWith check below fails.
        const QJsonObject data =
            QJsonDocument::fromJson(PublisherFixture::curl({configUrl.toString(QUrl::FullyEncoded)}))
                .object()
                .value("data")
                .toObject();
        // Used below as a plain string prefix for "Package.json" and for the volume path.
        const QString gameCdn = data.value("game").toObject().value("game_cdn_url").toString();
        QVERIFY(gameCdn.startsWith(m_baseUrl));

        // Manifest, then a ranged read of the first volume.
        const QJsonObject manifest =
            QJsonDocument::fromJson(PublisherFixture::curl({gameCdn + "Package.json"})).object();
        // Takes the first sub-package of the first listed package; a missing key gives an empty
        // object, and the checks that follow then fail.
        const QJsonObject first =
            manifest.value("full_package_list")[0].toObject().value("sub_package_list")[0].toObject();
        const QString volumePath = first.value("sub_package_path").toString();
        QVERIFY(volumePath.endsWith(".7z.001"));
        // The same volume read straight from disk under content/cdn/game, to compare with what is
        // served.
        const QByteArray file = PublisherFixture::fileBytes(m_dir.filePath("content/cdn/game/" + volumePath));
        QCOMPARE(qint64(file.size()), qint64(first.value("file_size").toDouble()));
        // curl's "-r 100-355" is inclusive, 356 - 100 = 256 bytes, which matches mid(100, 256);
        // the "?v=" MD5 query copies the launcher's requests and must not change what is served.
        QCOMPARE(
            PublisherFixture::curl({"-r", "100-355", gameCdn + volumePath + "?v=" + first.value("md5").toString()}),
            file.mid(100, 256));

        // A report lands in the report file.
        const QUrl reportUrl = Orvane::SignedQuery::signedUrl(QUrl(m_baseUrl + ContentLayout::stepLogPath()),
                                                              {{"step", "20"}, {"uuid", "cli-test"}});
        // Starts at -1 so the comparison fails if the curl helper never sets it.
        int exitCode = -1;
        // With -f, curl exits non-zero when the HTTP status is 400 or higher, so exit code 0 means
        // the report was accepted.
        const QByteArray reply = PublisherFixture::curl({"-f", reportUrl.toString(QUrl::FullyEncoded)}, &exitCode);
        QCOMPARE(exitCode, 0);
        QCOMPARE(QJsonDocument::fromJson(reply).object().value("code").toInt(), 0);
        // Each report is appended as one JSON line; trimmed() drops the final newline so last() is
        // the newest record and not an empty string.
        const QByteArray reports = PublisherFixture::fileBytes(m_dir.filePath("content/logs/reports.jsonl"));
        const QJsonObject line = QJsonDocument::fromJson(reports.trimmed().split('\n').last()).object();
        QCOMPARE(line.value("report").toObject().value("uuid").toString(), QString("cli-test"));
        // The step goes out as the query value "20" and is checked as the string "20".
        QCOMPARE(line.value("report").toObject().value("step").toString(), QString("20"));
    }

    // error500=config@1 makes only the next configuration request fail, so the first request must
    // return 500 and the second 200; the two requests must stay in this order.
    void faultSwitchOverCurl()
    {
        int exitCode = -1;
        // -f makes the exit code show whether the control endpoint accepted the switch.
        PublisherFixture::curl({"-f", "-X", "POST", "--data", "error500=config@1", m_baseUrl + "/_publisher/faults"},
                               &exitCode);
        QCOMPARE(exitCode, 0);
        const QUrl configUrl = Orvane::SignedQuery::signedUrl(QUrl(m_baseUrl + ContentLayout::configPath()),
                                                              {{"pf_id", "3"}, {"channel_id", "7"}});
        // "-o /dev/null" throws the body away and "-w %{http_code}" prints only the status, so the
        // output is exactly "500" or "200".
        QCOMPARE(
            PublisherFixture::curl({"-o", "/dev/null", "-w", "%{http_code}", configUrl.toString(QUrl::FullyEncoded)}),
            QByteArray("500"));
        QCOMPARE(
            PublisherFixture::curl({"-o", "/dev/null", "-w", "%{http_code}", configUrl.toString(QUrl::FullyEncoded)}),
            QByteArray("200"));
    }

    // If the process is not running, for example because initTestCase skipped or failed before
    // starting it, there is nothing to stop.
    void cleanupTestCase()
    {
        if (m_service.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_service.processId()), SIGTERM);
        QVERIFY(m_service.waitForFinished(10000));
        QCOMPARE(m_service.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_service.exitCode(), 0);
        // Connecting to the old port must fail within a second, which shows the listening socket
        // was closed.
        QTcpSocket probe;
        probe.connectToHost("127.0.0.1", QUrl(m_baseUrl).port());
        QVERIFY(!probe.waitForConnected(1000));
    }
};

// The tests need no GUI, so a QCoreApplication-based main is enough.
QTEST_GUILESS_MAIN(TestPublisherCli)
#include "tst_publisher_cli.moc"
