// The launcher as a player meets it: the real program (the test build of the
// same start-up) against the local publisher under Xvfb, driven through its
// window. The main button installs the game from the CDN with 7-Zip, starts
// it, the window makes room while the game runs and comes back when it ends.
#include "../publisher/PublisherFixture.h"
#include "../support/LauncherDriver.h"
#include "../support/LauncherSandbox.h"

#include <QDir>
#include <QJsonDocument>
#include <QProcess>
#include <QSet>
#include <QtTest>

namespace {
QString describe(const QJsonObject &state)
{
    return QString::fromUtf8(QJsonDocument(state).toJson(QJsonDocument::Compact));
}
} // namespace

class TestWholeProgram : public QObject
{
    Q_OBJECT

    PublisherFixture m_publisher;

private slots:
    void initTestCase()
    {
        // A game that stays up long enough to be seen running.
        QVERIFY2(m_publisher.buildContent([](OrvanePublisher::BuildOptions &o) { o.gameRunMs = 8000; }),
                 qPrintable(m_publisher.lastError()));
        QVERIFY2(m_publisher.startService(), qPrintable(m_publisher.lastError()));
    }

    void installPlayAndComeBack()
    {
        LauncherSandbox box;
        QVERIFY(box.isValid());
        QVERIFY(box.installLauncher());
        const QString dir = box.launcherDir();
        QVERIFY(QFile::link(QStringLiteral(ORVANE_BIN_DIR "/7z"), dir + "/7z"));
        const QString service = m_publisher.url(QString());
        QVERIFY(box.writeConfig({{"pf", "3"},
                                 {"channel_id", "7"},
                                 {"currentLauncherVersion", "1"},
                                 {"configServerUrl", service},
                                 {"logServerUrl", service}}));

        LauncherDriver launcher(box);
        QProcess *process = launcher.start();
        QVERIFY(process->waitForStarted(30000));

        // Start-up done: nothing installed, the main button offers the game.
        QVERIFY2(
            launcher.waitFor(
                [](const QJsonObject &s) { return s["button"] == "获得游戏" && s["buttonEnabled"] == true; }, 120000),
            qPrintable(describe(launcher.lastState())));
        QJsonObject shown = launcher.lastState();
        QCOMPARE(shown["status"].toInt(), 0);
        QVERIFY(shown["visible"].toBool());
        QCOMPARE(shown["installPath"].toString(), dir);
        QCOMPARE(shown["title"].toString(), QString("Veyrun  v1.0.1"));

        QCOMPARE(launcher.send("click showButton")["ok"], QJsonValue(true));
        // Downloading, unpacking, ready: the statuses the window went through.
        QSet<int> seen;
        QVERIFY2(launcher.waitFor(
                     [&seen](const QJsonObject &s) {
                         seen << s["status"].toInt();
                         return s["status"] == 6;
                     },
                     240000),
                 qPrintable(describe(launcher.lastState())));
        QVERIFY2(seen.contains(1), "the download was never shown");
        shown = launcher.lastState();
        QCOMPARE(shown["button"].toString(), QString("开始游戏"));
        QVERIFY(shown["buttonEnabled"].toBool());
        QVERIFY(!shown["progressVisible"].toBool());
        QVERIFY(QFileInfo(dir + "/Tessel/Veyrun.exe").isExecutable());
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(dir + "/temp"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(box.readConfig().value("gameStatus").toString(), QString("6"), 20000);
        QCOMPARE(box.readConfig().value("currentGameVersion").toString(), QString("1"));

        QCOMPARE(launcher.send("click showButton")["ok"], QJsonValue(true));
        // While the game runs the window is out of the way (no tray under
        // Xvfb: minimised) and says so.
        QVERIFY2(launcher.waitFor(
                     [](const QJsonObject &s) {
                         return s["status"] == 10 && (s["minimized"] == true || s["visible"] == false);
                     },
                     60000),
                 qPrintable(describe(launcher.lastState())));
        QCOMPARE(launcher.lastState()["button"].toString(), QString("正在游戏"));
        QFile launchLog(dir + "/Tessel/Veyrun.launch.log");
        QTRY_VERIFY_WITH_TIMEOUT(launchLog.exists(), 20000);
        QVERIFY(launchLog.open(QIODevice::ReadOnly));
        QVERIFY(launchLog.readAll().contains("-single-instance"));

        // The game ends by itself: the window is back, ready to play again.
        QVERIFY2(launcher.waitFor(
                     [](const QJsonObject &s) {
                         return s["status"] == 6 && s["visible"] == true && s["minimized"] == false;
                     },
                     60000),
                 qPrintable(describe(launcher.lastState())));
        QCOMPARE(launcher.lastState()["button"].toString(), QString("开始游戏"));
        QVERIFY2(box.dialogs().isEmpty(), qPrintable(box.dialogs()));

        QCOMPARE(launcher.send("click closeBtn")["ok"], QJsonValue(true));
        QVERIFY(process->waitForFinished(30000));
        QCOMPARE(process->exitStatus(), QProcess::NormalExit);
        QCOMPARE(process->exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestWholeProgram)
#include "tst_wholeprogram.moc"
