// What interrupts a player's download: the network going away and coming
// back, and the launcher killed outright (a crash, the task manager) while
// downloading and while unpacking. Each time the game must end up installed,
// matching the published file list, without fetching again what was there.
#include "KeptPackages.h"
#include "LauncherRun.h"
#include "PlayerView.h"
#include "PlayerWorld.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QtTest>

#include <sys/stat.h>

namespace {

const QString kReady = QStringLiteral("开始游戏");

} // namespace

class TestE2eInterruptions : public QObject
{
    Q_OBJECT

private slots:
    void networkLostAndBack_data();
    void networkLostAndBack();
    void killedWhileDownloadingResumesWhereItWas();
    void killedWhileUnpackingUnpacksAgainWithoutDownloading();
};

void TestE2eInterruptions::networkLostAndBack_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<int>("retryPauseMs");
    QTest::addColumn<bool>("playerAsked");
    // Within the retries (the shipped pauses of 1, 2 and 4 s, in real time):
    // the player notices nothing.
    QTest::newRow("short outage") << 5 << 0 << false;
    // Longer than the retries (shortened to pauses of 0.2, 0.4 and 0.8 s):
    // the download pauses with a warning; once the publisher is back the
    // player's click on the pause button continues it where it was.
    QTest::newRow("long outage") << 6 << 200 << true;
}

void TestE2eInterruptions::networkLostAndBack()
{
    QFETCH(int, seconds);
    QFETCH(int, retryPauseMs);
    QFETCH(bool, playerAsked);

    PlayerWorld world;
    QVERIFY2(world.setUp({QStringLiteral("--game-data-size"), QStringLiteral("6291456")}), qPrintable(world.error()));
    // The player's own speed limit keeps the download going long enough to
    // lose the network in the middle of it.
    QVERIFY(world.setConfigValue(QStringLiteral("downloadSpeedLimit"), QStringLiteral("1024")));

    LauncherRun run(world.sandbox());
    if (retryPauseMs > 0)
        run.setEnvironment(QStringLiteral("ORVANE_RETRY_PAUSE_MS"), QString::number(retryPauseMs));
    QVERIFY(run.start());
    QVERIFY2(run.clickWhenButtonReads(QStringLiteral("获得游戏"), 120000), qPrintable(run.describe()));
    QVERIFY2(run.waitForState(
                 [](const QJsonObject &s) {
                     return PlayerView::status(s) == 1 && s.value(QStringLiteral("progress")).toInt() >= 15;
                 },
                 120000),
             qPrintable(run.describe()));

    // Every connection to the publisher, CDN included, is refused for a
    // while, then the same address answers again.
    QVERIFY2(world.publisher().addFault(QStringLiteral("offline=%1").arg(seconds)),
             qPrintable(world.publisher().lastError()));
    QTRY_VERIFY_WITH_TIMEOUT(world.publisher().serviceOutput().contains(QStringLiteral("online again")), 120000);

    if (playerAsked) {
        QVERIFY2(run.waitForDialog(QStringLiteral("\t警告\t"), 60000), qPrintable(run.describe()));
        QVERIFY2(run.waitForStatus(2, 60000), qPrintable(run.describe()));
        QVERIFY(!QFileInfo::exists(world.gameDir()));
        QVERIFY(run.click(QStringLiteral("downloadControlButton")));
    }
    QVERIFY2(run.waitForButton(kReady, 300000), qPrintable(run.describe()));
    QCOMPARE(world.differenceFromPublished(1), QString());
    QTRY_COMPARE_WITH_TIMEOUT(world.config().value(QStringLiteral("currentGameVersion")).toString(),
                              QStringLiteral("1"), 30000);
    // The outage did hit the transfers; the player heard of it only when it
    // outlasted the retries.
    QVERIFY2(run.log().contains("Connection refused"), qPrintable(run.describe()));
    QCOMPARE(run.dialogs().size(), playerAsked ? 1 : 0);
}

void TestE2eInterruptions::killedWhileDownloadingResumesWhereItWas()
{
    PlayerWorld world;
    QVERIFY2(world.setUp({QStringLiteral("--game-data-size"), QStringLiteral("8388608")}), qPrintable(world.error()));
    QVERIFY(world.setConfigValue(QStringLiteral("downloadSpeedLimit"), QStringLiteral("1024")));

    QList<KeptFile> kept;
    {
        LauncherRun run(world.sandbox());
        QVERIFY(run.start());
        QVERIFY2(run.clickWhenButtonReads(QStringLiteral("获得游戏"), 120000), qPrintable(run.describe()));
        QVERIFY2(run.waitForState(
                     [](const QJsonObject &s) {
                         return PlayerView::status(s) == 1 && s.value(QStringLiteral("progress")).toInt() >= 40;
                     },
                     120000),
                 qPrintable(run.describe()));
        run.killHard();
        kept = completePackages(world, world.publisher().contentDir());
    }
    QCOMPARE(world.config().value(QStringLiteral("gameStatus")).toString(), QStringLiteral("1"));
    QVERIFY2(kept.size() >= 2, qPrintable(QStringLiteral("%1 complete package files at the kill").arg(kept.size())));
    QVERIFY(!QFileInfo::exists(world.gameDir()));

    LauncherRun again(world.sandbox());
    QVERIFY(again.start());
    // The stored status brings the download back without a click: the files
    // are checked, the missing part fetched.
    QVERIFY2(again.waitForStatus(1, 180000), qPrintable(again.describe()));
    for (const KeptFile &file : qAsConst(kept)) {
        ino_t inode = 0;
        qint64 mtime = 0;
        QVERIFY2(statFile(file.path, &inode, &mtime), qPrintable(file.path));
        QVERIFY2(inode == file.inode && mtime == file.mtimeNs,
                 qPrintable(file.path + QStringLiteral(" was fetched again")));
    }
    QVERIFY2(again.waitForButton(kReady, 300000), qPrintable(again.describe()));
    QVERIFY2(again.statusHistory().contains(9), qPrintable(again.describe()));
    QCOMPARE(world.differenceFromPublished(1), QString());
    QTRY_COMPARE_WITH_TIMEOUT(world.config().value(QStringLiteral("currentGameVersion")).toString(),
                              QStringLiteral("1"), 30000);
    QVERIFY2(again.dialogs().isEmpty(), qPrintable(again.dialogs().join(QLatin1Char('\n'))));
}

void TestE2eInterruptions::killedWhileUnpackingUnpacksAgainWithoutDownloading()
{
    PlayerWorld world;
    // PPMd unpacks at a few MB/s: seconds of "正在解压" to die in.
    QVERIFY2(world.setUp({QStringLiteral("--game-data-size"), QStringLiteral("8388608"),
                          QStringLiteral("--archive-method"), QStringLiteral("PPMd")}),
             qPrintable(world.error()));
    {
        LauncherRun run(world.sandbox());
        QVERIFY(run.start());
        QVERIFY2(run.clickWhenButtonReads(QStringLiteral("获得游戏"), 120000), qPrintable(run.describe()));
        QVERIFY2(run.waitForStatus(5, 300000), qPrintable(run.describe()));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(world.gameDir()), 30000);
        QVERIFY2(QTest::qWaitFor([&]() { return world.archiversRunning() > 0; }, 10000), qPrintable(run.describe()));
        QVERIFY2(run.status() == 5, qPrintable(run.describe()));
        run.killHard();
    }
    // The archiver ends with the launcher (its progress output has no reader
    // any more): nothing goes on writing into the game folder behind the
    // next start's back.
    QVERIFY2(QTest::qWaitFor([&]() { return world.archiversRunning() == 0; }, 10000),
             "the killed launcher's archiver is still unpacking");
    QCOMPARE(world.config().value(QStringLiteral("gameStatus")).toString(), QStringLiteral("5"));

    LauncherRun again(world.sandbox());
    QVERIFY(again.start());
    QVERIFY2(again.waitForButton(kReady, 300000), qPrintable(again.describe()));
    const QList<int> passed = again.statusHistory();
    QVERIFY2(passed.contains(9) && !passed.mid(passed.indexOf(9)).contains(1),
             qPrintable(again.describe() + QStringLiteral("\nthe packages were fetched again")));
    QCOMPARE(world.differenceFromPublished(1), QString());
    QTRY_COMPARE_WITH_TIMEOUT(world.config().value(QStringLiteral("currentGameVersion")).toString(),
                              QStringLiteral("1"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(world.packageDir()), 60000);
    QVERIFY2(again.dialogs().isEmpty(), qPrintable(again.dialogs().join(QLatin1Char('\n'))));
}

QTEST_MAIN(TestE2eInterruptions)
#include "tst_e2e_interruptions.moc"
