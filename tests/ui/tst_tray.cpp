// The tray while the window is out of sight: its menu, its tooltip, its
// notices when work ends, and the window coming back whenever the game ends.
// Under Xvfb without a tray "to the tray" minimises; hidden and minimised are
// both out of sight.
#include "../publisher/PublisherFixture.h"
#include "UiFixture.h"
#include "config/LauncherConfigurator.h"
#include "config/LauncherSettings.h"
#include "installer/GameInstaller.h"
#include "platform/Constants.h"
#include "platform/Md5Hash.h"
#include "ui/OrvaneLauncher.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QtTest>

using namespace Orvane;

class TestTray : public QObject
{
    Q_OBJECT

    UiFixture m_fixture;
    PublisherFixture m_publisher;
    QString m_installDir;
    std::unique_ptr<OrvaneLauncher> m_window;
    QList<int> m_exits;
    QList<TrayPresentation::Notice> m_notices;

    bool loadConfig(const QJsonObject &extra = {})
    {
        return m_fixture.loadInstallation(m_publisher.url(""), m_installDir, "1", extra);
    }
    OrvaneLauncher *openWindow()
    {
        m_window = std::make_unique<OrvaneLauncher>();
        m_window->setProcessExit([this](int code) { m_exits << code; });
        m_window->setTrayNotifier([this](const TrayPresentation::Notice &notice) { m_notices << notice; });
        m_window->show();
        return m_window.get();
    }
    static bool outOfSight(QWidget *window) { return !window->isVisible() || window->isMinimized(); }
    QStringList noticeTexts() const
    {
        QStringList texts;
        for (const auto &notice : m_notices)
            texts << notice.text;
        return texts;
    }
    QAction *trayAction(const QString &text)
    {
        const QList<QAction *> actions = m_window->tray()->contextMenu()->actions();
        for (QAction *action : actions)
            if (action->text() == text)
                return action;
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_publisher.buildContent(), qPrintable(m_publisher.lastError()));
        QVERIFY2(m_publisher.startService(), qPrintable(m_publisher.lastError()));
    }
    void init()
    {
        m_installDir =
            m_fixture.path(QString("install %1 %2").arg(QTest::currentTestFunction(), QTest::currentDataTag()));
        QDir(m_installDir).removeRecursively();
        QVERIFY(QDir().mkpath(m_installDir));
        m_exits.clear();
        m_notices.clear();
        m_fixture.dialogs.clear();
    }
    void cleanup()
    {
        m_window.reset();
        LauncherSettings::instance()->setCloseToTray(false);
        LauncherSettings::instance()->setShowLauncherOnGameExit(true);
        LauncherConfigurator::instance()->waitForPendingSaves();
    }

    // With "隐藏到系统托盘" the close button only hides: the menu's "退出"
    // ends the launcher as the close button otherwise does.
    void trayMenuOpensAndQuits()
    {
        QVERIFY(loadConfig());
        OrvaneLauncher *window = openWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QStringList texts;
        for (QAction *action : window->tray()->contextMenu()->actions())
            texts << action->text();
        QCOMPARE(texts, (QStringList{"打开", "退出"}));

        LauncherSettings::instance()->setCloseToTray(true);
        window->onClickCloseButton();
        QVERIFY(outOfSight(window));
        QVERIFY(m_exits.isEmpty());
        trayAction("打开")->trigger();
        QVERIFY(!outOfSight(window));
        QVERIFY(m_exits.isEmpty());

        window->onClickCloseButton();
        trayAction("退出")->trigger();
        QCOMPARE(m_exits, QList<int>{0});
    }

    // A whole installation from the CDN: out of sight, the player is told when
    // the download and the unpacking end; in sight, the window tells it. The
    // tooltip follows the work with its percentage.
    void workEndingIsToldWhileOutOfSight_data()
    {
        QTest::addColumn<bool>("hidden");
        QTest::newRow("in the tray") << true;
        QTest::newRow("in sight") << false;
    }
    void workEndingIsToldWhileOutOfSight()
    {
        QFETCH(bool, hidden);
        QVERIFY(loadConfig());
        OrvaneLauncher *window = openWindow();
        window->gameInstaller()->setArchiverDirectory(ORVANE_BIN_DIR);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->initLauncher(), Success);
        QCOMPARE(window->gameInstaller()->GetGameStatus(), NotInstalled);
        QCOMPARE(window->tray()->toolTip(), QString("Veyrun 启动器 - 未安装游戏"));
        if (hidden)
            window->hide();

        QStringList tips;
        connect(window->gameInstaller(), &GameInstaller::downloadProgress, this,
                [&tips, window] { tips << window->tray()->toolTip(); });
        window->onClickShowButton(NotInstalled);
        QTRY_COMPARE_WITH_TIMEOUT(window->gameInstaller()->GetGameStatus(), ReadyToPlay, 240000);
        QVERIFY2(m_fixture.dialogTexts().isEmpty(), qPrintable(m_fixture.dialogTexts().join('\n')));
        QVERIFY(!tips.isEmpty());
        // The engine reports itself stopped at the end, just before the last
        // figures: the tooltip may say so for that moment.
        QVERIFY2(tips.last().endsWith(" 100%"), qPrintable(tips.last()));
        for (const QString &tip : qAsConst(tips))
            QVERIFY2(QRegularExpression("^Veyrun 启动器 - (正在下载|下载已暂停) \\d{1,3}%$").match(tip).hasMatch(),
                     qPrintable(tip));
        QCOMPARE(window->tray()->toolTip(), QString("Veyrun 启动器 - 可以开始游戏"));
        if (hidden) {
            QCOMPARE(noticeTexts(), (QStringList{"游戏下载完成，正在解压", "游戏安装完成，可以开始游戏"}));
            QVERIFY(!m_notices.first().failed && !m_notices.last().failed);
            QCOMPARE(m_notices.last().title, QString("Veyrun 启动器"));
        } else {
            QVERIFY2(m_notices.isEmpty(), qPrintable(noticeTexts().join('\n')));
        }
    }

    // The game is a small script: it ends normally, with an error code, by a
    // crash, or cannot be started at all. Only a normal end may leave the
    // window in the tray, and only by the player's choice.
    void gameEndBringsTheWindowBack_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<bool>("showOnExit");
        QTest::addColumn<bool>("back");
        const QByteArray normal = "#!/bin/sh\nsleep 1\nexit 0\n";
        const QByteArray error = "#!/bin/sh\nsleep 1\nexit 3\n";
        const QByteArray crash = "#!/bin/sh\nsleep 1\nkill -SEGV $$\n";
        QTest::newRow("normal end, shown by choice") << normal << true << true << true;
        QTest::newRow("normal end, kept in the tray by choice") << normal << true << false << false;
        QTest::newRow("error exit") << error << true << false << true;
        QTest::newRow("crash") << crash << true << false << true;
        QTest::newRow("not startable") << normal << false << false << true;
    }
    void gameEndBringsTheWindowBack()
    {
        QFETCH(QByteArray, script);
        QFETCH(bool, executable);
        QFETCH(bool, showOnExit);
        QFETCH(bool, back);
        const QString game = m_installDir + '/' + kGameFolderName;
        QVERIFY(QDir().mkpath(game));
        QFile exe(game + "/Veyrun.exe");
        QVERIFY(exe.open(QIODevice::WriteOnly));
        exe.write(script);
        exe.close();
        QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
        if (executable)
            permissions |= QFile::ExeOwner;
        QVERIFY(exe.setPermissions(permissions));
        const QString md5 = QString::fromLatin1(Md5Hash::hash(script).toHex());
        QVERIFY(loadConfig({{"gameStatus", "6"}, {"currentGameVersion", "1"}}));
        LauncherSettings::instance()->setShowLauncherOnGameExit(showOnExit);

        OrvaneLauncher *window = openWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->initLauncher(), Success);
        QCOMPARE(window->gameInstaller()->GetGameStatus(), ReadyToPlay);
        // The manifest read at start-up names the published game's digest.
        LauncherConfigurator::instance()->setValue(kGameExeMd5Key, md5);
        if (!executable)
            window->showInTray(true); // the player had put it away already
        QList<GameStatus> statuses;
        connect(window->gameInstaller(), &GameInstaller::gameStatusChange, this,
                [&statuses](GameStatus status) { statuses << status; });
        QSignalSpy closed(window->gameInstaller(), &GameInstaller::gameClosed);
        QSignalSpy failed(window->gameInstaller(), &GameInstaller::gameFailed);
        window->onClickShowButton(ReadyToPlay);
        if (executable) {
            QTRY_VERIFY_WITH_TIMEOUT(statuses.contains(Playing), 20000);
            QVERIFY(outOfSight(window));
        }
        QTRY_COMPARE_WITH_TIMEOUT(closed.size() + failed.size(), 1, 20000);
        QTest::qWait(200);
        QCOMPARE(!outOfSight(window), back);
        QCOMPARE(window->gameInstaller()->GetGameStatus(), ReadyToPlay);
    }
};

QTEST_MAIN(TestTray)
#include "tst_tray.moc"
