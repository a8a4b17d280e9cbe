// A new player's first day: the launcher finds no game, the main button
// installs it (download, unpacking with 7-Zip), starts it and steps aside; the
// publisher ships a new version while he plays; when the game ends the window
// is back offering the update, which installs over the old game.
#include "LauncherRun.h"
#include "PlayerView.h"
#include "PlayerWorld.h"

#include <QDir>
#include <QJsonDocument>
#include <QtTest>

using PlayerView::buttonReads;
using PlayerView::windowShown;

class TestE2eFirstDay : public QObject
{
    Q_OBJECT

private slots:
    void installPlayAndUpdatePublishedWhilePlaying();
};

void TestE2eFirstDay::installPlayAndUpdatePublishedWhilePlaying()
{
    PlayerWorld world;
    // Several volumes, and a game that stays open long enough to publish the
    // next version while it runs.
    QVERIFY2(world.setUp({QStringLiteral("--game-data-size"), QStringLiteral("6291456"),
                          QStringLiteral("--game-run-ms"), QStringLiteral("15000")}),
             qPrintable(world.error()));

    LauncherRun run(world.sandbox());
    QVERIFY(run.start());
    QVERIFY2(run.clickWhenButtonReads(QStringLiteral("获得游戏"), 120000), qPrintable(run.describe()));
    QVERIFY(windowShown(run.state()));
    QVERIFY2(run.waitForButton(QStringLiteral("开始游戏"), 300000), qPrintable(run.describe()));

    // On disk: the published game, nothing of the download left, the
    // installation remembered.
    QCOMPARE(world.differenceFromPublished(1), QString());
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(world.packageDir()), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(world.config().value(QStringLiteral("gameStatus")).toString(), QStringLiteral("6"),
                              30000);
    QTRY_COMPARE_WITH_TIMEOUT(world.config().value(QStringLiteral("currentGameVersion")).toString(),
                              QStringLiteral("1"), 30000);
    const QList<int> passed = run.statusHistory();
    QVERIFY2(passed.indexOf(1) >= 0 && passed.indexOf(5) > passed.indexOf(1) && passed.indexOf(6) > passed.indexOf(5),
             qPrintable(run.describe()));

    QVERIFY(run.click(QStringLiteral("showButton")));
    QVERIFY2(run.waitForState(
                 [](const QJsonObject &s) {
                     return s.value(QStringLiteral("button")).toString() == QStringLiteral("正在游戏") &&
                            !windowShown(s);
                 },
                 60000),
             qPrintable(run.describe()));
    QTRY_COMPARE_WITH_TIMEOUT(world.gameStarts().size(), 1, 30000);
    const QJsonObject start = world.gameStarts().first();
    QVERIFY2(
        start.value(QStringLiteral("args")).toVariant().toStringList().contains(QStringLiteral("-single-instance")),
        qPrintable(QJsonDocument(start).toJson()));
    QCOMPARE(QDir(start.value(QStringLiteral("cwd")).toString()).canonicalPath(),
             QDir(world.gameDir()).canonicalPath());

    // The publisher ships version 2 while version 1 runs.
    QVERIFY2(world.publisher().publish({QStringLiteral("--game-data-size"), QStringLiteral("4194304")}),
             qPrintable(world.publisher().lastError()));
    QVERIFY2(run.status() == 10, "the game ended before the update was published; give it a longer run");

    // The game ends with 0: the window is back and offers the update.
    QVERIFY2(
        run.waitForState(
            [](const QJsonObject &s) { return buttonReads(s, QStringLiteral("更新游戏")) && windowShown(s); }, 120000),
        qPrintable(run.describe()));
    QCOMPARE(world.config().value(QStringLiteral("currentGameVersion")).toString(), QStringLiteral("1"));
    QVERIFY(run.click(QStringLiteral("showButton")));
    QVERIFY2(run.waitForButton(QStringLiteral("开始游戏"), 300000), qPrintable(run.describe()));
    QVERIFY2(run.statusHistory().contains(7), qPrintable(run.describe()));

    QCOMPARE(world.differenceFromPublished(2), QString());
    QTRY_COMPARE_WITH_TIMEOUT(world.config().value(QStringLiteral("currentGameVersion")).toString(),
                              QStringLiteral("2"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(world.packageDir()), 60000);
    QVERIFY2(run.dialogs().isEmpty(), qPrintable(run.dialogs().join(QLatin1Char('\n'))));

    // The new version is the one that starts; then the player closes the launcher.
    QVERIFY(run.click(QStringLiteral("showButton")));
    QTRY_COMPARE_WITH_TIMEOUT(world.gameStarts().size(), 2, 60000);
    QVERIFY2(
        run.waitForState(
            [](const QJsonObject &s) { return buttonReads(s, QStringLiteral("开始游戏")) && windowShown(s); }, 120000),
        qPrintable(run.describe()));
    QVERIFY(run.click(QStringLiteral("closeBtn")));
    QVERIFY2(run.waitForExit(60000), qPrintable(run.describe()));
    QCOMPARE(run.exitCode(), 0);
    QCOMPARE(world.config().value(QStringLiteral("gameStatus")).toString(), QStringLiteral("6"));
}

QTEST_MAIN(TestE2eFirstDay)
#include "tst_e2e_firstday.moc"
