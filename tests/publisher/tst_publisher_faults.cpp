// The fault switches testers flip, checked at the socket: what a client gets
// while a switch is on, and that a counted switch wears off.
#include "ContentLayout.h"
#include "FaultSwitches.h"
#include "PublisherFixture.h"
#include "TestFiles.h"
#include "platform/Utils.h"
#include "reportprotocol/SignedQuery.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

using namespace OrvanePublisher;

// All slots share one fixture service; cleanup runs after every test function and every data row,
// clearing all switches, so each case starts with none active.
class TestPublisherFaults : public QObject
{
    Q_OBJECT
private:
    PublisherFixture m_fixture;

    // Posts the switch text as the request body to the control endpoint and returns the HTTP
    // status.
    int postFault(const QByteArray &faultSwitch)
    {
        return m_fixture.fetch(QUrl(m_fixture.url("/_publisher/faults")), "POST", {}, faultSwitch).status;
    }

    // URL path of the first build's first volume, served below the game CDN path.
    QString firstVolume() { return ContentLayout::gameCdnUrlPath() + "v1/Veyrun.7z.001"; }

    // The same volume read from disk, to compare with what is served.
    QByteArray firstVolumeBytes()
    {
        return PublisherFixture::fileBytes(ContentLayout(m_fixture.contentDir()).gameDir() + "/v1/Veyrun.7z.001");
    }

    // Step-log URL signed with step=1 and uuid=u, used as the "report" route.
    QUrl signedReportUrl()
    {
        return Orvane::SignedQuery::signedUrl(QUrl(m_fixture.url(ContentLayout::stepLogPath())),
                                              {{"step", "1"}, {"uuid", "u"}});
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_fixture.buildContent(), qPrintable(m_fixture.lastError()));
        QVERIFY2(m_fixture.startService(), qPrintable(m_fixture.lastError()));
    }

    void cleanup() { QCOMPARE(m_fixture.fetch(QUrl(m_fixture.url("/_publisher/faults")), "DELETE").status, 200); }

    // Going by the rows: stall needs two numbers joined by a colon and takes no count, a count
    // after "@" must be positive, error500 takes only known route names, missing-key needs a key,
    // wrong-md5 takes no value, and offline=0 is refused.
    void switchesParse_data()
    {
        QTest::addColumn<QString>("faultSwitch");
        QTest::addColumn<bool>("valid");
        QTest::newRow("stall") << "stall=1000:200" << true;
        QTest::newRow("drop counted") << "drop=500@2" << true;
        QTest::newRow("wrong-md5") << "wrong-md5@1" << true;
        QTest::newRow("missing-key") << "missing-key=md5" << true;
        QTest::newRow("error500 list") << "error500=config,log@3" << true;
        QTest::newRow("offline with delay") << "offline=1:30" << true;
        QTest::newRow("stall without time") << "stall=1000" << false;
        QTest::newRow("stall counted") << "stall=1:2@3" << false;
        QTest::newRow("drop not a number") << "drop=x" << false;
        QTest::newRow("count zero") << "drop=5@0" << false;
        QTest::newRow("unknown service") << "error500=web" << false;
        QTest::newRow("missing-key without key") << "missing-key=" << false;
        QTest::newRow("wrong-md5 with value") << "wrong-md5=3" << false;
        QTest::newRow("offline zero") << "offline=0" << false;
        QTest::newRow("unknown") << "fly" << false;
    }

    // Parses only, with no service involved: add returns validity and fills the error only on
    // failure; describe lists one entry for each valid switch, except offline, which lists none.
    void switchesParse()
    {
        QFETCH(QString, faultSwitch);
        QFETCH(bool, valid);
        FaultSwitches switches;
        QString error;
        QCOMPARE(switches.add(faultSwitch, &error), valid);
        QCOMPARE(error.isEmpty(), valid);
        QCOMPARE(switches.describe().size(), valid && !faultSwitch.startsWith("offline") ? 1 : 0);
    }

    // wrong-md5@1 changes only the first sub-package's MD5, still 32 characters long, in the next
    // manifest reply; the third fetch must match the original, so one reply uses up the count.
    void wrongMd5HitsOnlyTheArchiveOnce()
    {
        const QUrl manifestUrl(m_fixture.url(ContentLayout::packageJsonUrlPath()));
        const QJsonObject good = m_fixture.fetchJson(manifestUrl);
        QCOMPARE(postFault("wrong-md5@1"), 200);
        const QJsonObject bad = m_fixture.fetchJson(manifestUrl);
        const QJsonArray goodSubs = good.value("full_package_list")[0].toObject().value("sub_package_list").toArray();
        const QJsonArray badSubs = bad.value("full_package_list")[0].toObject().value("sub_package_list").toArray();
        QCOMPARE(badSubs.size(), goodSubs.size());
        const QString wrong = badSubs[0].toObject().value("md5").toString();
        QVERIFY(wrong != md5Of(firstVolumeBytes()));
        QCOMPARE(wrong.size(), 32);
        for (int i = 1; i < goodSubs.size(); ++i)
            QCOMPARE(badSubs[i], goodSubs[i]);
        QCOMPARE(m_fixture.fetchJson(manifestUrl), good);
    }

    // Configuration keys are checked on the signed configuration reply, and the other keys on the
    // version document or the manifest.
    void missingKeyLeavesReplies_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("config");
        QTest::addColumn<QString>("documentPath");
        QTest::newRow("privacy_policy_url") << "privacy_policy_url" << true << QString();
        QTest::newRow("game_cdn_url") << "game_cdn_url" << true << QString();
        QTest::newRow("packageVersion") << "packageVersion" << false << ContentLayout::versionJsonUrlPath();
        QTest::newRow("startup_exe_md5") << "startup_exe_md5" << false << ContentLayout::packageJsonUrlPath();
    }

    void missingKeyLeavesReplies()
    {
        QFETCH(QString, key);
        QFETCH(bool, config);
        QFETCH(QString, documentPath);
        const QUrl url = config ? m_fixture.signedConfigUrl() : QUrl(m_fixture.url(documentPath));
        QCOMPARE(postFault("missing-key=" + key.toUtf8() + "@1"), 200);
        const HttpAnswer without = m_fixture.fetch(url);
        QCOMPARE(without.status, 200);
        QVERIFY(QJsonDocument::fromJson(without.body).isObject());
        // The key is searched for as a quoted JSON name, so a value that happens to contain the
        // same word does not count.
        QVERIFY(!without.body.contains('"' + key.toUtf8() + '"'));
        // Used up by the one reply it changed.
        QVERIFY(m_fixture.fetch(url).body.contains('"' + key.toUtf8() + '"'));
    }

    // For each route group, the failing routes must answer 500 and the working ones 200; "config"
    // and "report" are route names, and the others are URL paths.
    void error500PerService_data()
    {
        QTest::addColumn<QByteArray>("faultSwitch");
        QTest::addColumn<QStringList>("failing");
        QTest::addColumn<QStringList>("working");
        const QString config = "config", report = "report", manifest = ContentLayout::packageJsonUrlPath(),
                      version = ContentLayout::versionJsonUrlPath(), package = firstVolume(), news = "/news/index.html";
        QTest::newRow("config") << QByteArray("error500=config") << QStringList{config}
                                << QStringList{report, manifest, news};
        QTest::newRow("log") << QByteArray("error500=log") << QStringList{report} << QStringList{config, manifest};
        QTest::newRow("cdn") << QByteArray("error500=cdn") << QStringList{manifest, version, package}
                             << QStringList{config, report, news};
        QTest::newRow("news") << QByteArray("error500=news") << QStringList{news} << QStringList{config, package};
        QTest::newRow("all") << QByteArray("error500=all") << QStringList{config, report, manifest, package, news}
                             << QStringList{};
    }

    void error500PerService()
    {
        QFETCH(QByteArray, faultSwitch);
        QFETCH(QStringList, failing);
        QFETCH(QStringList, working);
        // Maps a route name to its request: config and report need signed URLs, and anything else
        // is a plain path on the service.
        auto urlOf = [this](const QString &what) {
            if (what == "config")
                return m_fixture.signedConfigUrl();
            if (what == "report")
                return signedReportUrl();
            return QUrl(m_fixture.url(what));
        };
        // "@1" is added to every row's switch, so each failing route fails exactly once.
        QCOMPARE(postFault(faultSwitch + "@1"), 200);
        for (const QString &what : working)
            QVERIFY2(m_fixture.fetch(urlOf(what)).status == 200, qPrintable(what));
        for (const QString &what : failing)
            QVERIFY2(m_fixture.fetch(urlOf(what)).status == 500, qPrintable(what));
        // @1: one failure per route, then the service answers again.
        for (const QString &what : failing)
            QVERIFY2(m_fixture.fetch(urlOf(what)).status == 200, qPrintable(what));
    }

    // drop=20000@1 must cut the first transfer with a network error after at most 20000 bytes, and
    // what arrived must be an exact prefix of the file; the next transfer must be whole.
    void dropCutsOneTransfer()
    {
        const QByteArray file = firstVolumeBytes();
        QCOMPARE(postFault("drop=20000@1"), 200);
        const HttpAnswer cut = m_fixture.fetch(QUrl(m_fixture.url(firstVolume())));
        QVERIFY(cut.error != QNetworkReply::NoError);
        QVERIFY(cut.body.size() <= 20000);
        QCOMPARE(cut.body, file.left(cut.body.size()));
        const HttpAnswer whole = m_fixture.fetch(QUrl(m_fixture.url(firstVolume())));
        QCOMPARE(whole.error, QNetworkReply::NoError);
        QCOMPARE(whole.body, file);
    }

    // stall=10000:800 must hold up the volume transfer; the check uses 700 ms as its threshold.
    // The switch has no count and stays active until cleanup clears it.
    void stallPausesTransfer()
    {
        QCOMPARE(postFault("stall=10000:800"), 200);
        QElapsedTimer timer;
        timer.start();
        const HttpAnswer answer = m_fixture.fetch(QUrl(m_fixture.url(firstVolume())));
        QCOMPARE(answer.body, firstVolumeBytes());
        QVERIFY2(timer.elapsed() >= 700, "the transfer went through without its pause");
        // Documents are not package transfers.
        timer.restart();
        // The manifest fetch must finish in under 700 ms even while the stall is active.
        QCOMPARE(m_fixture.fetch(QUrl(m_fixture.url(ContentLayout::packageJsonUrlPath()))).status, 200);
        QVERIFY(timer.elapsed() < 700);
    }

    // offline=1 must make onlineChanged report false, refuse connections, then report true again
    // on the same port, with each change waited for up to 5 s.
    void offlineRefusesConnectionsForAWhile()
    {
        // The spy is attached before the switch is posted, so the first change cannot be missed.
        QSignalSpy online(m_fixture.service(), &PublisherService::onlineChanged);
        const quint16 port = m_fixture.service()->port();
        QCOMPARE(postFault("offline=1"), 200);
        QVERIFY(online.wait(5000));
        QCOMPARE(online.last().first().toBool(), false);
        QCOMPARE(m_fixture.fetch(QUrl(m_fixture.url(ContentLayout::packageJsonUrlPath()))).error,
                 QNetworkReply::ConnectionRefusedError);
        QVERIFY(online.wait(5000));
        QCOMPARE(online.last().first().toBool(), true);
        QCOMPARE(m_fixture.service()->port(), port);
        QCOMPARE(m_fixture.fetch(m_fixture.signedConfigUrl()).status, 200);
    }

    // A body with two lines is handled line by line: "drop=100" stays active while "fly" gives
    // 400, an error naming it, and the active list ["drop=100"].
    void controlRefusesBadSwitch()
    {
        const HttpAnswer answer =
            m_fixture.fetch(QUrl(m_fixture.url("/_publisher/faults")), "POST", {}, "drop=100\nfly");
        QCOMPARE(answer.status, 400);
        const QJsonObject body = QJsonDocument::fromJson(answer.body).object();
        QVERIFY(body.value("error").toString().contains("fly"));
        QCOMPARE(body.value("faults").toArray(), QJsonArray({"drop=100"}));
    }
};

QTEST_GUILESS_MAIN(TestPublisherFaults)
#include "tst_publisher_faults.moc"
