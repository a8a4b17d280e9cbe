// An update interrupted by a killed launcher, with one of its package files
// damaged meanwhile, resumed at the next start. While the resumed files are
// checked the start-up's own version check finds the newer version again:
// that must not offer a second, fresh download of what is being resumed. The
// files that were complete stay, the progress never passes 100 %, and the
// game ends up at the new version.
#include "KeptPackages.h"
#include "LauncherRun.h"
#include "PlayerView.h"
#include "PlayerWorld.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QtTest>

#include <sys/stat.h>

namespace {

// The percentage the download line shows ("… 42% (…)"), -1 without one.
int shownPercent(const QJsonObject &state)
{
    static const QRegularExpression percent(QStringLiteral("(\\d+)%"));
    const QRegularExpressionMatch match = percent.match(state.value(QStringLiteral("store")).toString());
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

} // namespace

class TestE2eUpdateResume : public QObject
{
    Q_OBJECT

private slots:
    void killedUpdateWithDamagedPackageResumesWithoutRestarting();
};

void TestE2eUpdateResume::killedUpdateWithDamagedPackageResumesWithoutRestarting()
{
    PlayerWorld world;
    QVERIFY2(world.setUp(), qPrintable(world.error()));
    {
        LauncherRun run(world.sandbox());
        QVERIFY(run.start());
        QVERIFY2(run.clickWhenButtonReads(QStringLiteral("获得游戏"), 120000), qPrintable(run.describe()));
        QVERIFY2(run.waitForButton(QStringLiteral("开始游戏"), 300000), qPrintable(run.describe()));
        QTRY_COMPARE_WITH_TIMEOUT(world.config().value(QStringLiteral("currentGameVersion")).toString(),
                                  QStringLiteral("1"), 30000);
        run.killHard();
    }

    QVERIFY2(world.publisher().publish({QStringLiteral("--game-data-size"), QStringLiteral("41943040"),
                                        QStringLiteral("--volume-size"), QStringLiteral("4194304")}),
             qPrintable(world.publisher().lastError()));
    QVERIFY(world.setConfigValue(QStringLiteral("downloadSpeedLimit"), QStringLiteral("2000")));
    QList<KeptFile> kept;
    {
        LauncherRun run(world.sandbox());
        QVERIFY(run.start());
        QVERIFY2(run.clickWhenButtonReads(QStringLiteral("更新游戏"), 120000), qPrintable(run.describe()));
        QVERIFY2(run.waitForState(
                     [](const QJsonObject &s) {
                         return PlayerView::status(s) == 1 && s.value(QStringLiteral("progress")).toInt() >= 30;
                     },
                     120000),
                 qPrintable(run.describe()));
        run.killHard();
        kept = completePackages(world, world.publisher().contentDir(), 2);
    }
    QVERIFY2(kept.size() >= 3, qPrintable(QStringLiteral("%1 complete package files at the kill").arg(kept.size())));
    // A complete volume grown to 4 GiB (sparse): its check takes a while,
    // long enough for the start-up's version check to run meanwhile.
    const KeptFile damaged = kept.takeFirst();
    QVERIFY(QFile::resize(damaged.path, qint64(4) << 30));

    LauncherRun again(world.sandbox());
    QVERIFY(again.start());
    int highestPercent = -1;
    QStringList offers;
    QStringList fetchedAgain;
    QVERIFY2(again.waitForState(
                 [&](const QJsonObject &s) {
                     highestPercent = qMax(highestPercent, shownPercent(s));
                     // Until the unpacked game retires the package folder.
                     for (const KeptFile &file : qAsConst(kept)) {
                         ino_t inode = 0;
                         qint64 mtime = 0;
                         if (statFile(file.path, &inode, &mtime) && (inode != file.inode || mtime != file.mtimeNs) &&
                             !fetchedAgain.contains(file.path))
                             fetchedAgain << file.path;
                     }
                     // A player clicks what the window offers him.
                     if (PlayerView::buttonReads(s, QStringLiteral("更新游戏"))) {
                         offers << QStringLiteral("status %1: %2")
                                       .arg(PlayerView::status(s))
                                       .arg(s.value(QStringLiteral("store")).toString());
                         again.click(QStringLiteral("showButton"));
                     }
                     return PlayerView::buttonReads(s, QStringLiteral("开始游戏"));
                 },
                 600000),
             qPrintable(again.describe()));

    QVERIFY2(offers.isEmpty(), qPrintable(QStringLiteral("an update was offered while the resumed one ran:\n") +
                                          offers.join(QLatin1Char('\n')) + QLatin1Char('\n') + again.describe()));
    QVERIFY2(highestPercent <= 100,
             qPrintable(QStringLiteral("progress shown up to %1%\n").arg(highestPercent) + again.describe()));
    QVERIFY2(fetchedAgain.isEmpty(),
             qPrintable(QStringLiteral("fetched again although complete:\n") + fetchedAgain.join(QLatin1Char('\n'))));
    QVERIFY2(again.statusHistory().contains(9), qPrintable(again.describe()));
    QCOMPARE(world.differenceFromPublished(2), QString());
    QTRY_COMPARE_WITH_TIMEOUT(world.config().value(QStringLiteral("currentGameVersion")).toString(),
                              QStringLiteral("2"), 30000);
    QVERIFY2(again.dialogs().isEmpty(), qPrintable(again.dialogs().join(QLatin1Char('\n'))));
}

QTEST_MAIN(TestE2eUpdateResume)
#include "tst_e2e_updateresume.moc"
