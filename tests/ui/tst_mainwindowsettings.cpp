// The settings window reached from the main window (its button, the version
// buttons, the folder button) and the check of the game files, with its
// progress and result in the main window.
#include "MainWindowFixture.h"

class TestMainWindowSettings : public MainWindowFixture
{
    Q_OBJECT

private slots:
    void settingsButtonOpensTheSettings()
    {
        QVERIFY(loadConfig());
        OrvaneLauncher *window = openWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(window->form().settingsBtn->isVisible());
        QTest::mouseClick(window->form().settingsBtn, Qt::LeftButton);
        CommonSettingsWindow *settings = window->uiController()->settingsWindow();
        QTRY_VERIFY(settings->isVisible());
        QCOMPARE(settings->modality(), Qt::ApplicationModal);
        QVERIFY((settings->geometry().center() - window->geometry().center()).manhattanLength() <= 2);
        QCOMPARE(settings->findPageItem("installLocationLabel")->property("text").toString(), m_installDir);
        settings->close();
    }

    void versionButtonsOfTheSettings()
    {
        QVERIFY(loadConfig({{"currentGameVersion", "0"}, {"gameStatus", "6"}}));
        makeGameFolder();
        OrvaneLauncher *window = openWindow();
        QCOMPARE(window->initLauncher(), Success);
        CommonSettingsWindow *settings = window->uiController()->settingsWindow();
        emit settings->launcherVersionUpdateButtonClicked();
        QCOMPARE(m_fixture.dialogTexts(), QStringList{"启动器已是最新版本"});
        m_fixture.dialogs.clear();
        QMetaObject::invokeMethod(settings->findPageItem("gameVersionUpdateButton"), "clicked");
        QCOMPARE(m_fixture.dialogTexts(), QStringList{"有新版本的游戏可用，请点击“更新游戏”"});
        QCOMPARE(window->gameInstaller()->GetGameStatus(), UpdateAvailable);
        QCOMPARE(window->form().showButton->text(), QString("更新游戏"));
    }

    // The folder button under the main button: a cancelled dialog is still
    // announced (with an empty folder) and changes nothing; a chosen folder
    // becomes the installation folder and shows at once.
    void installDirButton()
    {
        QVERIFY(loadConfig());
        OrvaneLauncher *window = openWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        GameInstallerTestAccess::setStatus(window->gameInstaller(), NotInstalled);
        QString asked, answer;
        window->uiController()->setFolderChooser(
            [&asked, &answer, window](QWidget *parent, const QString &caption, const QString &start) {
                asked = QString("%1|%2|%3").arg(parent == window->form().centralWidget).arg(caption, start);
                return answer;
            });
        QSignalSpy changes(window->uiController(), &UIController::installDirChange);

        QTest::mouseClick(window->form().installDirButton, Qt::LeftButton);
        QCOMPARE(asked, "1|选择安装位置|" + QDir::homePath());
        QCOMPARE(changes.count(), 1);
        QCOMPARE(changes.first().at(0).toString(), QString());
        QCOMPARE(config(kGameInstallDirKey), m_installDir);
        QCOMPARE(window->form().showInstallPathLabel->text(), m_installDir);

        answer = m_fixture.path("chosen folder");
        QVERIFY(QDir().mkpath(answer));
        QTest::mouseClick(window->form().installDirButton, Qt::LeftButton);
        QCOMPARE(changes.count(), 2);
        QCOMPARE(config(kGameInstallDirKey), answer);
        QCOMPARE(window->form().showInstallPathLabel->text(), answer);
    }

    // The settings window's button checks the installed game and restores a
    // missing file; the page says what was found and fixed.
    // Version 1 installed as published, then its "version.txt" lost.
    void installGameMissingAFile(const QString &game)
    {
        QVERIFY(loadConfig({{"currentGameVersion", "1"}, {"gameStatus", "6"}}));
        const OrvanePublisher::ContentLayout layout(m_publisher.contentDir());
        const QString archive =
            QDir(layout.gameVersionDir(1)).filePath(OrvanePublisher::ContentLayout::archiveBaseName() + ".001");
        QProcess unpack;
        unpack.start(SevenZipCommand::programPath(ORVANE_BIN_DIR),
                     SevenZipCommand::extractArguments(archive, game, SevenZipCommand::Progress::Silent));
        QVERIFY(unpack.waitForFinished(60000) && unpack.exitCode() == 0);
        QVERIFY(QFile::remove(game + "/version.txt"));
    }

    void verifyButtonOfTheSettingsRepairsTheGame()
    {
        const QString game = m_installDir + '/' + kGameFolderName;
        installGameMissingAFile(game);
        if (QTest::currentTestFailed())
            return;

        OrvaneLauncher *window = openWindow();
        window->gameInstaller()->setArchiverDirectory(ORVANE_BIN_DIR);
        QCOMPARE(window->initLauncher(), Success);
        QCOMPARE(window->gameInstaller()->GetGameStatus(), ReadyToPlay);
        CommonSettingsWindow *settings = window->uiController()->settingsWindow();
        QVERIFY(QMetaObject::invokeMethod(settings->findPageItem("verifyGameFilesButton"), "clicked"));
        QObject *label = settings->findPageItem("verifyGameFilesLabel");
        QTRY_COMPARE_WITH_TIMEOUT(label->property("verifyStatus").toString(),
                                  QString("发现 1 个文件损坏或缺失，已全部修复"), 120000);
        QVERIFY(QFile::exists(game + "/version.txt"));
        QVERIFY(m_fixture.dialogTexts().isEmpty());

        // Again, with slow transfers: a second click while it runs stops it.
        QVERIFY(QFile::remove(game + "/version.txt"));
        QString error;
        QVERIFY(m_publisher.service()->faults()->add("stall=1000:20000", &error));
        QSignalSpy progress(window->gameInstaller(), &GameInstaller::verifyProgress);
        QVERIFY(QMetaObject::invokeMethod(settings->findPageItem("verifyGameFilesButton"), "clicked"));
        QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty() && progress.last().at(0).toInt() == 1, 60000);
        QCOMPARE(settings->findPageItem("verifyGameFilesButton")->property("text").toString(), QString("取消校验"));
        QVERIFY(QMetaObject::invokeMethod(settings->findPageItem("verifyGameFilesButton"), "clicked"));
        QTRY_COMPARE(label->property("verifyStatus").toString(), QString("游戏文件校验已取消"));
        QVERIFY(!window->gameInstaller()->IsVerifyingGameFiles());
        m_publisher.service()->faults()->clear();
    }

    // A repair started in the settings shows in the main window: its stage
    // and progress, a main button that cannot be clicked meanwhile, then the
    // result in a line of its own until the next click, which starts the game.
    void repairShowsInTheMainWindow()
    {
        const QString game = m_installDir + '/' + kGameFolderName;
        installGameMissingAFile(game);
        if (QTest::currentTestFailed())
            return;
        OrvaneLauncher *window = openWindow();
        GameInstaller *installer = window->gameInstaller();
        installer->setArchiverDirectory(ORVANE_BIN_DIR);
        QCOMPARE(window->initLauncher(), Success);
        QCOMPARE(installer->GetGameStatus(), ReadyToPlay);
        QPushButton *button = window->form().showButton;
        QLabel *result = window->form().repairResultLabel;
        QVERIFY(!result->isVisible());
        // Slow transfers keep the repair in its fetching stage for a while.
        QString error;
        QVERIFY(m_publisher.service()->faults()->add("stall=1000:3000", &error));
        QSignalSpy progress(installer, &GameInstaller::verifyProgress);
        QSignalSpy finished(installer, &GameInstaller::verifyFinished);
        QSignalSpy started(installer, &GameInstaller::gameStarted);
        CommonSettingsWindow *settings = window->uiController()->settingsWindow();
        QVERIFY(QMetaObject::invokeMethod(settings->findPageItem("verifyGameFilesButton"), "clicked"));
        QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty() && progress.last().at(0).toInt() == 1, 60000);
        QTRY_VERIFY(window->form().downloadStoreLabel->text().startsWith("正在下载修复所需的文件 "));
        QVERIFY(window->form().downloadStoreLabel->isVisible());
        QVERIFY(window->form().progressBar->isVisible());
        const QList<QVariant> last = progress.last();
        const int percent =
            last.at(2).toLongLong() > 0 ? int(last.at(1).toLongLong() * 100 / last.at(2).toLongLong()) : 0;
        QCOMPARE(window->form().progressBar->value(), percent);
        QCOMPARE(button->text(), QString("正在修复"));
        QVERIFY(!button->isEnabled());
        // A player's click does nothing; one that reaches the main window
        // anyway is told why, and neither is kept for later.
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(m_fixture.dialogTexts().isEmpty());
        emit window->uiController()->clickShowButton(installer->GetGameStatus());
        QCOMPARE(m_fixture.dialogTexts(), QStringList{"正在修复游戏文件，请等待修复完成"});
        QCOMPARE(installer->GetGameStatus(), ReadyToPlay);

        QVERIFY(finished.wait(120000) || !finished.isEmpty());
        QCOMPARE(finished.first(), (QList<QVariant>{1, 1}));
        QVERIFY(result->isVisible());
        QCOMPARE(result->text(), QString("已修复 1 个文件"));
        QCOMPARE(button->text(), QString("开始游戏"));
        QVERIFY(button->isEnabled());
        QVERIFY(!window->form().downloadStoreLabel->isVisible());
        QVERIFY(!window->form().progressBar->isVisible());
        QTest::qWait(500);
        QCOMPARE(started.count(), 0);
        QVERIFY(!QFile::exists(game + "/Veyrun.launch.log"));
        m_publisher.service()->faults()->clear();

        // The next click starts the game, once, and the result line goes.
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(!result->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(game + "/Veyrun.launch.log"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(installer->GetGameStatus(), ReadyToPlay, 30000);
        QFile log(game + "/Veyrun.launch.log");
        QVERIFY(log.open(QIODevice::ReadOnly));
        QCOMPARE(log.readAll().count('\n'), 1);
        QCOMPARE(m_fixture.dialogTexts().size(), 1);
    }
};

QTEST_MAIN(TestMainWindowSettings)
#include "tst_mainwindowsettings.moc"
