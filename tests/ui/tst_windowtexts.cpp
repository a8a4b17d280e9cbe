// What the player reads in the main and settings windows beyond the status
// looks: why a chosen folder is refused, the button while the stored state is
// picked up again at start, and the versions in the settings.
#include "../publisher/PublisherFixture.h"
#include "../support/GameInstallerTestAccess.h"
#include "../support/TmpfsMount.h"
#include "UiFixture.h"
#include "config/LauncherConfigurator.h"
#include "installer/GameInstaller.h"
#include "platform/Constants.h"
#include "platform/OwnedFolder.h"
#include "platform/Utils.h"
#include "ui/CommonSettingsWindow.h"
#include "ui/OrvaneLauncher.h"
#include "ui/UIController.h"

#include <QLabel>
#include <QPushButton>
#include <QStorageInfo>
#include <QtTest>

using namespace Orvane;

class TestWindowTexts : public QObject
{
    Q_OBJECT

    UiFixture m_fixture;
    PublisherFixture m_publisher;
    QString m_installDir;
    std::unique_ptr<OrvaneLauncher> m_window;

    QString config(const QString &key) const { return LauncherConfigurator::instance()->value(key); }

    bool loadConfig(const QJsonObject &extra = {})
    {
        return m_fixture.loadInstallation(m_publisher.url(""), m_installDir, "12", extra);
    }
    OrvaneLauncher *openWindow()
    {
        m_window = std::make_unique<OrvaneLauncher>();
        m_window->setProcessExit([](int) {});
        m_window->show();
        return m_window.get();
    }
    QString pageText(const char *name) const
    {
        QObject *item = m_window->uiController()->settingsWindow()->findPageItem(QString::fromLatin1(name));
        return item ? item->property("text").toString() : QStringLiteral("<no %1>").arg(QLatin1String(name));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_publisher.buildContent(), qPrintable(m_publisher.lastError()));
        QVERIFY2(m_publisher.startService(), qPrintable(m_publisher.lastError()));
    }
    void init()
    {
        m_installDir = m_fixture.path(QString("install %1").arg(QTest::currentTestFunction()));
        QDir(m_installDir).removeRecursively();
        QVERIFY(QDir().mkpath(m_installDir));
        m_fixture.dialogs.clear();
        m_fixture.answerYes = false;
    }
    void cleanup()
    {
        m_window.reset();
        LauncherConfigurator::instance()->waitForPendingSaves();
    }

    // "修改安装路径" with a folder on a disk too small for the game: the box
    // says how much is needed and how much is left; the folder stays. A
    // vanished folder is refused with its own box, a cancelled dialog says
    // nothing.
    void folderWithoutSpaceIsExplained()
    {
        QVERIFY(loadConfig({{"currentGameVersion", "0"}}));
        OrvaneLauncher *window = openWindow();
        QCOMPARE(window->initLauncher(), Success);
        QCOMPARE(window->gameInstaller()->GetGameStatus(), NotInstalled);
        TmpfsMount small(QStringLiteral("64k"));
        TMPFS_MOUNT_OR_SKIP(small);
        QString answer = small.path();
        window->uiController()->setFolderChooser(
            [&answer](QWidget *, const QString &, const QString &) { return answer; });

        QTest::mouseClick(window->form().installDirButton, Qt::LeftButton);
        const qint64 free = QStorageInfo(small.path()).bytesAvailable();
        const qint64 needed = window->gameInstaller()->RequiredDiskSpace();
        QVERIFY2(needed > free, "the published game must not fit on the small disk");
        QCOMPARE(m_fixture.dialogTexts(),
                 QStringList{QString("空间不足，安装游戏需要 %1，所选位置只剩 %2，请重新选择安装位置")
                                 .arg(Utils::FormatSize(needed, 2), Utils::FormatSize(free, 2))});
        QCOMPARE(m_fixture.dialogs.first().title, QString("提示"));
        QCOMPARE(config(kGameInstallDirKey), m_installDir);
        QCOMPARE(window->form().showInstallPathLabel->text(), m_installDir);

        // A folder gone since it was chosen.
        m_fixture.dialogs.clear();
        answer = m_fixture.path("gone");
        QTest::mouseClick(window->form().installDirButton, Qt::LeftButton);
        QCOMPARE(m_fixture.dialogTexts(), QStringList{"所选位置不可用，请重新选择安装位置"});
        QCOMPARE(config(kGameInstallDirKey), m_installDir);

        m_fixture.dialogs.clear();
        answer.clear();
        QTest::mouseClick(window->form().installDirButton, Qt::LeftButton);
        QVERIFY(m_fixture.dialogTexts().isEmpty());
        QCOMPARE(config(kGameInstallDirKey), m_installDir);
    }

    // A restart during a download (first installation, or an update over an
    // older game): from the moment the window shows until the interrupted
    // download runs again the main button is never a live one of another
    // state, and the stored status stays the download's. The start-up runs
    // in the launcher's order.
    void restartDuringDownloadShowsNoOtherButton_data()
    {
        QTest::addColumn<QString>("installed");
        QTest::addColumn<bool>("gameFolder");
        QTest::newRow("first installation") << "0" << false;
        QTest::newRow("update of an older game") << "0" << true;
        QTest::newRow("nothing recorded") << "" << false;
    }
    void restartDuringDownloadShowsNoOtherButton()
    {
        QFETCH(QString, installed);
        QFETCH(bool, gameFolder);
        QVERIFY(loadConfig({{"currentGameVersion", installed}, {"gameStatus", "1"}}));
        if (gameFolder)
            QVERIFY(QDir().mkpath(m_installDir + '/' + kGameFolderName));
        // The interrupted download's folder, marked as the launcher's own.
        QVERIFY(OwnedFolder::prepare(OwnedFolder::placeFor(m_installDir, "temp"), {}));
        OrvaneLauncher *window = openWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QPushButton *button = window->form().showButton;
        QStringList seen{QString("%1 %2").arg(button->text()).arg(button->isEnabled())};
        connect(window->gameInstaller(), &GameInstaller::gameStatusChange, button,
                [&seen, button] { seen << QString("%1 %2").arg(button->text()).arg(button->isEnabled()); });

        QCOMPARE(window->initLauncher(), Success);
        QCOMPARE(window->checkGameUpdate(), Success);
        QVERIFY(QTest::qWaitFor([&] { return window->gameInstaller()->GetGameStatus() == Downloading; }, 30000));
        // The player brings the window back from the tray meanwhile: the
        // version check it runs leaves the download as it is.
        window->onRestore();
        QCOMPARE(window->gameInstaller()->GetGameStatus(), Downloading);
        window->gameInstaller()->PauseDownload();
        QCOMPARE(seen.first(), QString("正在初始化 0"));
        for (const QString &look : qAsConst(seen))
            QVERIFY2(!look.endsWith(" 1") || look == "正在下载 1", qPrintable(seen.join(", ")));
        QVERIFY2(!seen.join(',').contains("更新游戏"), qPrintable(seen.join(", ")));
        QCOMPARE(config(kGameStatusKey), QString::number(DownloadPaused));
    }

    // The settings' "版本信息" shows both versions, "未安装" without a game,
    // and follows an installation that ends while the settings are open.
    void versionGroupShowsBothVersions()
    {
        QVERIFY(loadConfig({{"currentGameVersion", "0"}, {"gameStatus", "0"}}));
        OrvaneLauncher *window = openWindow();
        CommonSettingsWindow *settings = window->uiController()->settingsWindow();
        QTest::mouseClick(window->form().settingsBtn, Qt::LeftButton);
        QVERIFY(QTest::qWaitForWindowExposed(settings));
        QCOMPARE(pageText("launcherVersionLabel"), QString("启动器版本：1.0.12"));
        QCOMPARE(pageText("gameVersionLabel"), QString("游戏版本：未安装"));

        // In the order of an installation's end: the status, then the version.
        GameInstallerTestAccess::setStatus(window->gameInstaller(), ReadyToPlay);
        LauncherConfigurator::instance()->setCurrentGameVersion(3);
        QTRY_COMPARE(pageText("gameVersionLabel"), QString("游戏版本：3"));
        settings->close();
    }
};

QTEST_MAIN(TestWindowTexts)
#include "tst_windowtexts.moc"
