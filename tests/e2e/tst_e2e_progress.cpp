// What the progress area tells a player whose download was interrupted: the
// launcher closed in the middle of a download and started again, a pause, and
// the unpacking of a slow (PPMd) archive. The figures must be those of the
// transfer under way, not of what lay on the disk already.
#include "LauncherRun.h"
#include "PlayerView.h"
#include "PlayerWorld.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QtTest>

namespace {

const qint64 kLimitKb = 1024;

// "下载速度：1.02 MB/s" in bytes a second; -1 when the label shows no figure.
double speedOf(const QString &text)
{
    static const QRegularExpression number(QStringLiteral("^下载速度：([0-9.]+) (B|KB|MB|GB)/s$"));
    const QRegularExpressionMatch match = number.match(text);
    if (!match.hasMatch())
        return -1;
    const QString unit = match.captured(2);
    double factor = 1;
    if (unit == QLatin1String("KB"))
        factor = 1024;
    else if (unit == QLatin1String("MB"))
        factor = 1024.0 * 1024;
    else if (unit == QLatin1String("GB"))
        factor = 1024.0 * 1024 * 1024;
    return match.captured(1).toDouble() * factor;
}

} // namespace

class TestE2eProgress : public QObject
{
    Q_OBJECT

private slots:
    void restartPauseAndUnpacking();
};

void TestE2eProgress::restartPauseAndUnpacking()
{
    PlayerWorld world;
    QVERIFY2(
        world.setUp({QStringLiteral("--game-data-size"), QStringLiteral("25165824"), QStringLiteral("--volume-size"),
                     QStringLiteral("4194304"), QStringLiteral("--archive-method"), QStringLiteral("PPMd")}),
        qPrintable(world.error()));
    QVERIFY(world.setConfigValue(QStringLiteral("downloadSpeedLimit"), QString::number(kLimitKb)));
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
    }

    LauncherRun again(world.sandbox());
    QVERIFY(again.start());
    // From the start until the transfer has run a while: every text shown.
    QStringList speeds;
    QStringList checkTexts;
    int startPercent = -1;
    // The transfer is watched for a few seconds after its first figure: at a
    // steady limit the label may well read the same all the while.
    QElapsedTimer sinceFirstFigure;
    QVERIFY2(again.waitForState(
                 [&](const QJsonObject &s) {
                     const int status = PlayerView::status(s);
                     if (status == 9)
                         checkTexts << s.value(QStringLiteral("store")).toString();
                     if (status == 1) {
                         if (startPercent < 0 &&
                             s.value(QStringLiteral("store")).toString().startsWith(QStringLiteral("下载游戏资源中：")))
                             startPercent = s.value(QStringLiteral("progress")).toInt();
                         const QString speed = s.value(QStringLiteral("speed")).toString();
                         if (speeds.isEmpty() || speeds.last() != speed)
                             speeds << speed;
                         if (!sinceFirstFigure.isValid() && speedOf(speed) >= 0)
                             sinceFirstFigure.start();
                     }
                     return (status == 1 && sinceFirstFigure.isValid() && sinceFirstFigure.elapsed() >= 4000) ||
                            status == 5 || status == 6;
                 },
                 180000),
             qPrintable(again.describe()));
    qDebug() << "after the restart, from" << startPercent << "%:" << speeds;
    QVERIFY2(PlayerView::status(again.state()) == 1, qPrintable(again.describe()));
    QVERIFY2(startPercent >= 40, qPrintable(QString::number(startPercent)));
    // Bytes were missing: the check is not announced as that of a finished download.
    for (const QString &text : qAsConst(checkTexts))
        QVERIFY2(!text.contains(QStringLiteral("下载完成")), qPrintable(text));
    int figures = 0;
    for (const QString &text : qAsConst(speeds)) {
        const double speed = speedOf(text);
        if (speed < 0 || figures >= 3)
            continue;
        ++figures;
        QVERIFY2(speed >= kLimitKb * 1024 / 2.0 && speed <= kLimitKb * 1024 * 2.0,
                 qPrintable(speeds.join(QStringLiteral(" | "))));
    }
    QVERIFY2(figures > 0, qPrintable(speeds.join(QStringLiteral(" | "))));

    // The download ran on from one package file to the next without a
    // paused look in between (the player has not paused yet).
    const QList<int> seen = again.statusHistory();
    const int firstDownload = seen.indexOf(1);
    QVERIFY2(firstDownload >= 0 && !seen.mid(firstDownload).contains(2), qPrintable(again.describe()));

    // Paused: nothing moves, although the last second brought bytes.
    QVERIFY(again.click(QStringLiteral("downloadControlButton")));
    QVERIFY2(again.waitForStatus(2, 10000), qPrintable(again.describe()));
    QTest::qWait(3000);
    QVERIFY2(again.waitForState([](const QJsonObject &) { return true; }, 5000), qPrintable(again.describe()));
    QCOMPARE(again.state().value(QStringLiteral("speed")).toString(), QStringLiteral("下载速度：0 B/s"));
    QCOMPARE(again.state().value(QStringLiteral("remain")).toString(), QStringLiteral("未知"));
    QVERIFY(again.click(QStringLiteral("downloadControlButton")));

    // The slow archive tells its progress while it unpacks.
    QStringList unpacking;
    QStringList unpackingLeft;
    QVERIFY2(again.waitForState(
                 [&](const QJsonObject &s) {
                     if (PlayerView::status(s) == 5) {
                         const QString store = s.value(QStringLiteral("store")).toString();
                         if (unpacking.isEmpty() || unpacking.last() != store)
                             unpacking << store;
                         unpackingLeft << s.value(QStringLiteral("remain")).toString();
                     }
                     return PlayerView::buttonReads(s, QStringLiteral("开始游戏"));
                 },
                 300000),
             qPrintable(again.describe()));
    qDebug() << "unpacking:" << unpacking;
    const QRegularExpression percent(QStringLiteral("^下载完成，资源正在解压中，请耐心等候数分钟\\.\\.\\. ([0-9]+)%$"));
    int between = 0;
    for (const QString &text : qAsConst(unpacking)) {
        const QRegularExpressionMatch match = percent.match(text);
        if (match.hasMatch() && match.captured(1).toInt() > 0 && match.captured(1).toInt() < 100)
            ++between;
    }
    QVERIFY2(between >= 2, qPrintable(unpacking.join(QStringLiteral(" | "))));
    QVERIFY2(unpackingLeft.filter(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"))).size() > 0,
             qPrintable(unpackingLeft.join(QStringLiteral(" | "))));
    QCOMPARE(world.differenceFromPublished(1), QString());
}

QTEST_MAIN(TestE2eProgress)
#include "tst_e2e_progress.moc"
