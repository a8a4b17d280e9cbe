// The open launcher stays current: a version published while it is open is
// found when the player clicks "开始游戏", before the outdated game starts; a
// launcher started while the publisher was down picks up the news page and
// the game once the publisher is back, without a restart; and a publisher
// that does not answer at the click costs the player a short wait only.
#include "LauncherRun.h"
#include "PlayerView.h"
#include "PlayerWorld.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

using PlayerView::buttonReads;

namespace {

const QString kInitialising = QStringLiteral("正在初始化");

bool accepts(const QString &url)
{
    const QUrl address(url);
    QTcpSocket socket;
    socket.connectToHost(address.host(), quint16(address.port()));
    return socket.waitForConnected(1000);
}

bool touch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

// The start-up's network warning, which the sandbox leaves out of a run's boxes.
int networkWarnings(const LauncherSandbox &sandbox)
{
    QFile file(sandbox.filePath(QStringLiteral("dialogs.txt")));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return QString::fromUtf8(file.readAll())
        .count(QStringLiteral("\t警告\t网络异常：无法连接网络及更新程序，请检查网络情况"));
}

// The launcher sees the network through the file `up` in `dir`: up while it
// exists, whatever this machine's interfaces say.
void networkThrough(LauncherRun &run, const QTemporaryDir &dir, bool upNow)
{
    const QString up = dir.filePath(QStringLiteral("up"));
    run.setEnvironment(QStringLiteral("ORVANE_NETWORK_FILE"), up);
    if (upNow)
        QVERIFY(touch(up));
}

// Installs the published game with the player's clicks; the button then
// reads "开始游戏".
bool install(LauncherRun &run)
{
    return run.clickWhenButtonReads(QStringLiteral("获得游戏"), 120000) &&
           run.waitForButton(QStringLiteral("开始游戏"), 300000);
}

} // namespace

class TestE2eStayCurrent : public QObject
{
    Q_OBJECT

private slots:
    void versionPublishedWhileOpenIsFoundAtTheClick_data();
    void versionPublishedWhileOpenIsFoundAtTheClick();
    void periodicCheckOffersVersionPublishedWhileOpen();
    void publisherBackAfterOfflineStart_data();
    void publisherBackAfterOfflineStart();
    void silentPublisherAtTheClickStillStartsTheGame();
};

void TestE2eStayCurrent::versionPublishedWhileOpenIsFoundAtTheClick_data()
{
    QTest::addColumn<QStringList>("publishArgs");
    QTest::addColumn<QString>("told");
    QTest::addColumn<QString>("buttonAfter");
    QTest::addColumn<int>("gameStarts");
    // The outdated game does not start: the update is offered instead.
    QTest::newRow("game") << QStringList() << QStringLiteral("information\t提示\t发现新版本，请先更新游戏")
                          << QStringLiteral("更新游戏") << 0;
    // The launcher's own question; declined, the game starts as asked.
    QTest::newRow("launcher") << QStringList{QStringLiteral("--skip-game"), QStringLiteral("--launcher-version"),
                                             QStringLiteral("2")}
                              << QStringLiteral("question\t更新启动器\t有新版本的启动器可用，是否现在更新？")
                              << QStringLiteral("开始游戏") << 1;
}

void TestE2eStayCurrent::versionPublishedWhileOpenIsFoundAtTheClick()
{
    QFETCH(QStringList, publishArgs);
    QFETCH(QString, told);
    QFETCH(QString, buttonAfter);
    QFETCH(int, gameStarts);

    PlayerWorld world;
    QVERIFY2(world.setUp(), qPrintable(world.error()));
    LauncherRun run(world.sandbox());
    QTemporaryDir network;
    networkThrough(run, network, true);
    QVERIFY(run.start());
    QVERIFY2(install(run), qPrintable(run.describe()));
    QVERIFY2(run.dialogs().isEmpty(), qPrintable(run.describe()));

    // Published while the launcher is open, long before any periodic check.
    QVERIFY2(world.publisher().publish(publishArgs), qPrintable(world.publisher().lastError()));
    QVERIFY(run.click(QStringLiteral("showButton")));
    QVERIFY2(run.waitForDialog(told, 60000), qPrintable(run.describe()));
    QTRY_COMPARE_WITH_TIMEOUT(world.gameStarts().size(), gameStarts, 30000);
    QVERIFY2(run.waitForButton(buttonAfter, 60000), qPrintable(run.describe()));
    QTest::qWait(3000);
    QCOMPARE(world.gameStarts().size(), gameStarts);
    if (gameStarts == 0)
        QVERIFY2(!run.statusHistory().contains(10), qPrintable(run.describe()));
    QCOMPARE(run.dialogs().size(), 1);
}

void TestE2eStayCurrent::periodicCheckOffersVersionPublishedWhileOpen()
{
    PlayerWorld world;
    QVERIFY2(world.setUp(), qPrintable(world.error()));
    LauncherRun run(world.sandbox());
    QTemporaryDir network;
    networkThrough(run, network, true);
    // Checks every 2 s, also all through the download and unpacking, which
    // they must leave alone.
    run.setEnvironment(QStringLiteral("ORVANE_VERSION_CHECK_MS"), QStringLiteral("2000"));
    QVERIFY(run.start());
    QVERIFY2(install(run), qPrintable(run.describe()));
    QCOMPARE(world.differenceFromPublished(1), QString());

    QVERIFY2(world.publisher().publish(), qPrintable(world.publisher().lastError()));
    // Without a click: the window offers the update by itself, quietly.
    QVERIFY2(run.waitForButton(QStringLiteral("更新游戏"), 60000), qPrintable(run.describe()));
    QVERIFY2(run.dialogs().isEmpty(), qPrintable(run.describe()));
    QVERIFY(world.gameStarts().isEmpty());
}

void TestE2eStayCurrent::publisherBackAfterOfflineStart_data()
{
    QTest::addColumn<bool>("networkComesBack");
    // The player's network was down as well and comes back: noticed at once.
    QTest::newRow("network comes back") << true;
    // Only the publisher was down: the periodic check (shortened here) finds it.
    QTest::newRow("periodic check") << false;
}

void TestE2eStayCurrent::publisherBackAfterOfflineStart()
{
    QFETCH(bool, networkComesBack);

    PlayerWorld world;
    QVERIFY2(world.setUp(), qPrintable(world.error()));
    const int downSeconds = 25;
    QVERIFY2(world.publisher().addFault(QStringLiteral("offline=%1").arg(downSeconds)),
             qPrintable(world.publisher().lastError()));
    QElapsedTimer down;
    down.start();

    QTemporaryDir network;
    QVERIFY(network.isValid());
    LauncherRun run(world.sandbox());
    networkThrough(run, network, !networkComesBack);
    if (!networkComesBack)
        run.setEnvironment(QStringLiteral("ORVANE_VERSION_CHECK_MS"), QStringLiteral("3000"));
    QVERIFY(run.start());
    // A first start without the publisher: nothing to offer yet.
    QVERIFY2(QTest::qWaitFor([&] { return networkWarnings(world.sandbox()) == 1; }, 120000),
             qPrintable(run.describe()));
    QVERIFY2(down.elapsed() < downSeconds * 1000, "the launcher started after the publisher was back");
    QVERIFY2(run.waitForState([](const QJsonObject &s) { return s.value(QStringLiteral("button")) == kInitialising; },
                              10000),
             qPrintable(run.describe()));
    QVERIFY(!run.state().value(QStringLiteral("newsVisible")).toBool());

    QVERIFY2(QTest::qWaitFor([&] { return down.elapsed() > downSeconds * 1000 && accepts(world.publisher().url()); },
                             (downSeconds + 60) * 1000),
             "the publisher did not come back");
    if (networkComesBack) {
        // The publisher alone being back changes nothing while the network
        // is down; its return is what the launcher waits for.
        QTest::qWait(3000);
        QVERIFY2(run.waitForState(
                     [](const QJsonObject &s) { return s.value(QStringLiteral("button")) == kInitialising; }, 1000),
                 qPrintable(run.describe()));
        QVERIFY(touch(network.filePath(QStringLiteral("up"))));
    }
    QVERIFY2(run.waitForState(
                 [](const QJsonObject &s) {
                     return buttonReads(s, QStringLiteral("获得游戏")) &&
                            s.value(QStringLiteral("newsVisible")).toBool();
                 },
                 90000),
             qPrintable(run.describe()));
    // No second warning: the launcher recovered on its own.
    QCOMPARE(networkWarnings(world.sandbox()), 1);
    QVERIFY2(run.dialogs().isEmpty(), qPrintable(run.describe()));
    // And the game can be had now.
    QVERIFY2(install(run), qPrintable(run.describe()));
    QCOMPARE(world.differenceFromPublished(1), QString());
}

void TestE2eStayCurrent::silentPublisherAtTheClickStillStartsTheGame()
{
    PlayerWorld world;
    QVERIFY2(world.setUp(), qPrintable(world.error()));
    LauncherRun run(world.sandbox());
    QTemporaryDir network;
    networkThrough(run, network, true);
    QVERIFY(run.start());
    QVERIFY2(install(run), qPrintable(run.describe()));

    // Accepts every connection and never answers.
    QVERIFY(world.publisher().setSilent(true));
    QElapsedTimer waited;
    waited.start();
    QVERIFY(run.click(QStringLiteral("showButton")));
    QVERIFY2(QTest::qWaitFor([&] { return !world.gameStarts().isEmpty(); }, 60000), qPrintable(run.describe()));
    const qint64 ms = waited.elapsed();
    qInfo("the game started %lld ms after the click, with the publisher silent", ms);
    QVERIFY(world.publisher().setSilent(false));
    // The player waited for the click's short check only, not for the
    // start-up's long wait of a version document.
    QVERIFY2(ms < 12000, qPrintable(QStringLiteral("the game started only after %1 ms").arg(ms)));
    QCOMPARE(world.gameStarts().size(), 1);
    QVERIFY2(run.dialogs().isEmpty(), qPrintable(run.describe()));
}

QTEST_MAIN(TestE2eStayCurrent)
#include "tst_e2e_staycurrent.moc"
