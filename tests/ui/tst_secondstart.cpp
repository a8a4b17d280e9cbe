// Starting the launcher again while it runs: the real program twice, as a
// player double-clicks it. The running one comes back to the front, also from
// the tray, and the second process ends; only a running launcher that does
// not answer leaves the second one to say that it runs. The tray menu's
// "退出" ends the launcher.
#include "../publisher/PublisherFixture.h"
#include "../support/LauncherDriver.h"
#include "../support/LauncherSandbox.h"

#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

namespace {
QString describe(const QJsonObject &state)
{
    return QString::fromUtf8(QJsonDocument(state).toJson(QJsonDocument::Compact));
}
} // namespace

class TestSecondStart : public QObject
{
    Q_OBJECT

    PublisherFixture m_publisher;
    QProcess m_windowManager;

    bool prepare(LauncherSandbox &box)
    {
        const QString service = m_publisher.url(QString());
        return box.isValid() && box.installLauncher() &&
               box.writeConfig({{"pf", "3"},
                                {"channel_id", "7"},
                                {"currentLauncherVersion", "1"},
                                {"configServerUrl", service},
                                {"logServerUrl", service}});
    }
    static bool started(LauncherDriver &launcher)
    {
        return launcher.waitFor(
            [](const QJsonObject &s) { return s["button"] == "获得游戏" && s["buttonEnabled"] == true; }, 120000);
    }
    // Windows a player can see right now, by the window manager's account.
    static QByteArray visibleWindows()
    {
        QProcess search;
        search.start("xdotool", {"search", "--onlyvisible", "--name", "Veyrun"});
        search.waitForFinished(10000);
        return search.readAllStandardOutput().trimmed();
    }
    static QByteArray activeWindow()
    {
        QProcess active;
        active.start("xdotool", {"getactivewindow"});
        active.waitForFinished(10000);
        return active.readAllStandardOutput().trimmed();
    }
    bool withWindowManager() const { return m_windowManager.state() == QProcess::Running; }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_publisher.buildContent(), qPrintable(m_publisher.lastError()));
        QVERIFY2(m_publisher.startService(), qPrintable(m_publisher.lastError()));
        // A window manager makes minimising and raising behave as on a
        // desktop; without one nothing is ever minimised and the test would
        // prove nothing, so it is required (the test setup installs it).
        QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "needs an X display");
        QVERIFY2(!QStandardPaths::findExecutable("openbox").isEmpty(), "needs openbox");
        QVERIFY2(!QStandardPaths::findExecutable("xdotool").isEmpty(), "needs xdotool");
        m_windowManager.start("openbox", QStringList());
        QVERIFY(m_windowManager.waitForStarted(10000));
        QTest::qWait(1000);
        QVERIFY(withWindowManager());
    }
    void cleanupTestCase()
    {
        if (withWindowManager()) {
            m_windowManager.terminate();
            m_windowManager.waitForFinished(5000);
        }
    }

    void secondStartBringsTheLauncherBack_data()
    {
        QTest::addColumn<QString>("away");
        QTest::newRow("minimised") << "click minimizeBtn";
        QTest::newRow("in the tray") << "hide";
    }
    void secondStartBringsTheLauncherBack()
    {
        QFETCH(QString, away);
        LauncherSandbox box;
        QVERIFY(prepare(box));
        LauncherDriver launcher(box);
        QProcess *first = launcher.start();
        QVERIFY(first->waitForStarted(30000));
        QVERIFY2(started(launcher), qPrintable(describe(launcher.lastState())));

        QCOMPARE(launcher.send(away)["ok"], QJsonValue(true));
        QVERIFY2(launcher.waitFor([](const QJsonObject &s) { return s["visible"] == false || s["minimized"] == true; },
                                  10000),
                 qPrintable(describe(launcher.lastState())));
        if (withWindowManager())
            QTRY_VERIFY_WITH_TIMEOUT(visibleWindows().isEmpty(), 10000);

        QProcess *second = box.launch();
        QVERIFY(second->waitForFinished(30000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QVERIFY2(box.dialogs().isEmpty(), qPrintable(box.dialogs()));
        QVERIFY2(launcher.waitFor([](const QJsonObject &s) { return s["visible"] == true && s["minimized"] == false; },
                                  10000),
                 qPrintable(describe(launcher.lastState())));
        if (withWindowManager()) {
            QTRY_VERIFY_WITH_TIMEOUT(!visibleWindows().isEmpty(), 10000);
            // Raised and given the focus, by the window manager's account.
            QTRY_COMPARE_WITH_TIMEOUT(activeWindow(), visibleWindows(), 10000);
        }
        QCOMPARE(first->state(), QProcess::Running);

        // The tray menu's "退出": the launcher ends as by the close button.
        QCOMPARE(launcher.send("tray-menu 退出")["ok"], QJsonValue(true));
        QVERIFY(first->waitForFinished(30000));
        QCOMPARE(first->exitStatus(), QProcess::NormalExit);
        QCOMPARE(first->exitCode(), 0);
        QCOMPARE(box.readConfig().value("gameStatus").toString(), QString("0"));
    }

    // A launcher that does not answer (stopped here) cannot be brought back:
    // the second start says that it runs, within a few seconds.
    void unansweredSecondStartSaysItRuns()
    {
        LauncherSandbox box;
        QVERIFY(prepare(box));
        LauncherDriver launcher(box);
        QProcess *first = launcher.start();
        QVERIFY(first->waitForStarted(30000));
        QVERIFY2(started(launcher), qPrintable(describe(launcher.lastState())));

        QCOMPARE(::kill(pid_t(first->processId()), SIGSTOP), 0);
        QElapsedTimer clock;
        clock.start();
        QProcess *second = box.launch();
        const bool finished = second->waitForFinished(30000);
        const qint64 took = clock.elapsed();
        QCOMPARE(::kill(pid_t(first->processId()), SIGCONT), 0);
        QVERIFY(finished);
        QCOMPARE(second->exitCode(), 0);
        QCOMPARE(box.dialogs(), QString("warning\t提示\t启动器已启动\n"));
        qInfo("second start gave up after %lld ms", took);
        QCOMPARE(first->state(), QProcess::Running);
        QCOMPARE(launcher.send("tray-menu 退出")["ok"], QJsonValue(true));
        QVERIFY(first->waitForFinished(30000));
        QCOMPARE(first->exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestSecondStart)
#include "tst_secondstart.moc"
