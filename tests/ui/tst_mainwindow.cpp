// The main window against the local publisher service: start-up by stored
// status, the version checks, the main and pause buttons, the launcher update
// question, closing, the tray (none under Xvfb: minimise) and the news view.
#include "MainWindowFixture.h"

// Every slot opens a fresh launcher window through the inherited helpers (loadConfig, openWindow,
// config, reports, makeGameFolder) and works against the local publisher service. Dialogs are
// collected in m_fixture instead of being shown, and exit codes in m_exits instead of ending the
// process.
class TestMainWindow : public MainWindowFixture
{
    Q_OBJECT

private slots:
    // Each row gives the stored gameStatus text, the installed version, whether a game folder
    // exists, the leading statuses expected during initLauncher and the button text expected after
    // it. A null stored text means no gameStatus key is written at all. A null button text skips
    // the button check.
    void startupByStoredStatus_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("installed"); // "currentGameVersion"; the CDN has 1
        QTest::addColumn<bool>("gameFolder");
        QTest::addColumn<QList<int>>("statuses"); // the first statuses set, in order
        QTest::addColumn<QString>("buttonText");
        // Both lists are shared by many rows, so each row only names which start-up path it
        // expects.
        const QList<int> ready{ReadyToPlay}, notInstalled{NotInstalled};
        // With nothing stored, the test also checks that the launcher writes "0" as the stored
        // status.
        QTest::newRow("nothing stored") << QString() << "1" << false << notInstalled << "获得游戏";
        QTest::newRow("ready") << "6"
                               << "1" << true << ready << "开始游戏";
        QTest::newRow("playing") << "10"
                                 << "1" << true << ready << "开始游戏";
        // The rows "3", "4" and "text" store values with no start-up path of their own; with no
        // game folder each ends at the not-installed status and its button.
        QTest::newRow("3") << "3"
                           << "1" << false << notInstalled << "获得游戏";
        QTest::newRow("text") << "x"
                              << "1" << false << notInstalled << "获得游戏";
        // Interrupted work goes straight to the check of its packages, which
        // decides the status; here the launcher has no package folder, so
        // there is nothing to resume, and no status of a download that does
        // not run is shown on the way.
        QTest::newRow("downloading") << "1"
                                     << "1" << false << notInstalled << "获得游戏";
        QTest::newRow("paused") << "2"
                                << "1" << false << notInstalled << "获得游戏";
        QTest::newRow("unpacking interrupted") << "5"
                                               << "1" << false << notInstalled << "获得游戏";
        QTest::newRow("updating") << "7"
                                  << "1" << false << notInstalled << "获得游戏";
        QTest::newRow("4") << "4"
                           << "1" << false << notInstalled << "获得游戏";
        // Installed version 1 is the newest: the pending update is gone.
        QTest::newRow("update, now current") << "8"
                                             << "1" << true << ready << "开始游戏";
        // The same stored update as the row above, but without a game folder, falls back to not
        // installed even though the versions match.
        QTest::newRow("update, game folder gone") << "8"
                                                  << "1" << false << notInstalled << "获得游戏";
        // Installed "0" is older than the published 1, so the stored update stays on offer.
        QTest::newRow("update, still older") << "8"
                                             << "0" << true << QList<int>{UpdateAvailable} << "更新游戏";
        // The version check runs before the unpacking resumes.
        QTest::newRow("verifying") << "9"
                                   << "0" << true << QList<int>{UpdateAvailable, NotInstalled} << QString();
    }
    void startupByStoredStatus()
    {
        QFETCH(QString, stored);
        QFETCH(QString, installed);
        QFETCH(bool, gameFolder);
        QFETCH(QList<int>, statuses);
        QFETCH(QString, buttonText);
        // currentGameVersion is always written, while gameStatus is only inserted when the row
        // stores one. That keeps "nothing stored" different from an empty stored value.
        QJsonObject extra{{"currentGameVersion", installed}};
        if (!stored.isNull())
            extra.insert("gameStatus", stored);
        QVERIFY(loadConfig(extra));
        if (gameFolder)
            makeGameFolder();
        // Before initLauncher runs, the button shows the fixed initialising text.
        OrvaneLauncher *window = openWindow();
        QCOMPARE(window->form().showButton->text(), QString("正在初始化"));
        // The spy is attached after the window opens and before initLauncher, so it records only
        // the statuses that initialisation sets.
        QSignalSpy spy(window->gameInstaller(), &GameInstaller::gameStatusChange);
        QCOMPARE(window->initLauncher(), Success);
        QList<int> seen;
        // Argument 0 of each signal is a GameStatus held in a QVariant; it is converted to int to
        // compare with the row's list.
        for (const QList<QVariant> &signal : qAsConst(spy))
            seen << int(signal.at(0).value<GameStatus>());
        // mid(0, n) compares only the first n statuses, so later changes from work still running
        // are allowed. If fewer were seen, the shorter list fails the compare.
        QCOMPARE(seen.mid(0, statuses.size()), statuses);
        if (stored.isNull())
            QCOMPARE(config(kGameStatusKey), QString("0"));
        if (!buttonText.isNull())
            QCOMPARE(window->form().showButton->text(), buttonText);
        // The server configuration was applied: the news page address.
        QVERIFY(config(kBackgroundUrlKey).startsWith(m_publisher.url("")));
    }

    // What the player sees per status, read off the widgets themselves.
    void lookOfEveryStatus_data()
    {
        // text and enabled are checked through QTEST by column name, so only status, shown and
        // paused are fetched.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<bool>("paused");
        // The six widgets of a running download; the rows for downloading, paused and updating
        // expect exactly these visible.
        const QStringList download{"progressBar",          "downloadStoreLabel", "downloadSpeedLabel",
                                   "remainTimeTitleLabel", "remainTimeLabel",    "downloadControlButton"};
        QTest::newRow("not installed") << 0 << "获得游戏" << true
                                       << QStringList{"showInstallPathLabel", "installDirButton"} << false;
        QTest::newRow("downloading") << 1 << "正在下载" << false << download << false;
        QTest::newRow("paused") << 2 << "正在下载" << true << download << true;
        // Row 4, named "version unknown", plays like ready: same text, enabled, nothing extra
        // shown.
        QTest::newRow("version unknown") << 4 << "开始游戏" << true << QStringList() << false;
        // Unpacking shows its time left where the download's stood.
        QTest::newRow("extracting") << 5 << "正在解压" << false
                                    << QStringList{"progressBar", "downloadStoreLabel", "remainTimeTitleLabel",
                                                   "remainTimeLabel"}
                                    << false;
        QTest::newRow("ready") << 6 << "开始游戏" << true << QStringList() << false;
        QTest::newRow("updating") << 7 << "正在下载" << false << download << false;
        QTest::newRow("update available") << 8 << "更新游戏" << true << QStringList() << false;
        // Verifying shows only the bar and its label, with no speed, time or pause button.
        QTest::newRow("verifying") << 9 << "正在校验" << false << QStringList{"progressBar", "downloadStoreLabel"}
                                   << false;
        QTest::newRow("playing") << 10 << "正在游戏" << true << QStringList() << false;
    }
    void lookOfEveryStatus()
    {
        QFETCH(int, status);
        QFETCH(QStringList, shown);
        QFETCH(bool, paused);
        QVERIFY(loadConfig());
        OrvaneLauncher *window = openWindow();
        // Child widgets only report isVisible once the window itself is shown, so the test waits
        // for exposure first.
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // From the opposite look, so that every widget really changes.
        GameInstallerTestAccess::setStatus(window->gameInstaller(),
                                           paused || shown.isEmpty() ? Downloading : ReadyToPlay);
        // The pause button starts in the opposite state to what the row expects. For the paused
        // row it starts unchecked, so only the paused look can check it.
        window->form().downloadControlButton->setChecked(!paused);
        GameInstallerTestAccess::setStatus(window->gameInstaller(), GameStatus(status));
        QTEST(window->form().showButton->text(), "text");
        QTEST(window->form().showButton->isEnabled(), "enabled");
        // All eight widgets are checked in every row: each must be visible exactly when the row
        // lists it, so a stray widget fails as well as a missing one.
        for (const char *name :
             {"progressBar", "downloadStoreLabel", "downloadSpeedLabel", "remainTimeTitleLabel", "remainTimeLabel",
              "downloadControlButton", "showInstallPathLabel", "installDirButton"}) {
            QWidget *widget = window->findChild<QWidget *>(name);
            // The widget's object name is the failure message, so a missing or wrongly visible
            // widget is named in the output.
            QVERIFY2(widget, name);
            QVERIFY2(widget->isVisible() == shown.contains(name), name);
        }
        // Checked means paused. The check only applies where the button is visible.
        if (shown.contains("downloadControlButton"))
            QCOMPARE(window->form().downloadControlButton->isChecked(), paused);
        if (status == Extracting)
            QCOMPARE(window->form().downloadStoreLabel->text(),
                     QString("下载完成，资源正在解压中，请耐心等候数分钟..."));
        // No package of a download is there: the check is not of a complete one.
        if (status == Verifying)
            QCOMPARE(window->form().downloadStoreLabel->text(), QString("正在校验已下载的资源，完成后继续下载..."));
        // The not-installed look shows the fixture's install folder.
        if (status == NotInstalled)
            QCOMPARE(window->form().showInstallPathLabel->text(), m_installDir);

        // A status without a look leaves everything as it is.
        const QString before = window->form().showButton->text();
        // Status 3 is emitted straight on the installer's signal, bypassing the test access. The
        // button text captured before must survive it.
        emit window->gameInstaller()->gameStatusChange(GameStatus(3));
        QCOMPARE(window->form().showButton->text(), before);
    }

    // The installer's reports reach the progress area.
    void progressReachesTheWindow()
    {
        QVERIFY(loadConfig());
        OrvaneLauncher *window = openWindow();
        // The installer must be downloading first; the report that follows is read as download
        // progress.
        GameInstallerTestAccess::setStatus(window->gameInstaller(), Downloading);
        // 5,000,000 of 10,000,000 bytes gives 50%. The sizes are divided by 1024 twice, so
        // 5,000,000 shows as 4.77 MB and 10,000,000 as 9.54 MB.
        emit window->gameInstaller()->downloadProgress(5000000, 10000000);
        Ui::OrvaneLauncherClass &ui = window->form();
        QCOMPARE(ui.progressBar->value(), 50);
        QCOMPARE(ui.downloadStoreLabel->text(), QString("下载游戏资源中： 50% (4.77 MB/9.54 MB)"));
        // What was there before the first report is no speed.
        QCOMPARE(ui.downloadSpeedLabel->text(), QString("下载速度："));
        // With no measured speed yet, the remaining time cannot be computed and shows the unknown
        // text.
        QCOMPARE(ui.remainTimeLabel->text(), QString("未知"));
        // A one-second gap before a second report of 6,000,000 bytes gives a measurable rate of
        // about 1,000,000 bytes per second.
        QTest::qWait(1000);
        emit window->gameInstaller()->downloadProgress(6000000, 10000000);
        // The exact figure depends on timing, so only the unit at the end of the speed text is
        // checked.
        QVERIFY2(ui.downloadSpeedLabel->text().endsWith("KB/s") || ui.downloadSpeedLabel->text().endsWith("MB/s"),
                 qPrintable(ui.downloadSpeedLabel->text()));
        QVERIFY(ui.remainTimeLabel->text() != QString("未知"));
        // Paused: nothing moves, whatever the last second brought.
        GameInstallerTestAccess::setStatus(window->gameInstaller(), DownloadPaused);
        // Entering the paused status rewrites the speed to zero bytes per second and the time to
        // unknown, right away.
        QCOMPARE(ui.downloadSpeedLabel->text(), QString("下载速度：0 B/s"));
        QCOMPARE(ui.remainTimeLabel->text(), QString("未知"));
        // A report that arrives while paused must not bring an estimate back.
        emit window->gameInstaller()->downloadProgress(6000000, 10000000);
        QCOMPARE(ui.remainTimeLabel->text(), QString("未知"));

        GameInstallerTestAccess::setStatus(window->gameInstaller(), Extracting);
        // Unpacking keeps the remaining-time widgets visible.
        QVERIFY(ui.remainTimeLabel->isVisible());
        emit window->gameInstaller()->extractProgress(37);
        QCOMPARE(ui.progressBar->value(), 37);
        QCOMPARE(ui.downloadStoreLabel->text(), QString("下载完成，资源正在解压中，请耐心等候数分钟... 37%"));
        emit window->gameInstaller()->extractProgress(100);
        QCOMPARE(ui.progressBar->value(), 100);
        // A report above 100 leaves the bar at 100.
        emit window->gameInstaller()->extractProgress(101);
        QCOMPARE(ui.progressBar->value(), 100);
    }

    void unreachableServerKeepsAnInstalledGamePlayable()
    {
        // The server configuration address points at port 9 on the local host, where the fetch
        // fails. initLauncher then reports ServerDataFailed, and the stored ready status and its
        // button stay as they were.
        QVERIFY(
            loadConfig({{"gameStatus", "6"}, {"currentGameVersion", "1"}, {"configServerUrl", "http://127.0.0.1:9"}}));
        OrvaneLauncher *window = openWindow();
        QCOMPARE(window->initLauncher(), ServerDataFailed);
        QCOMPARE(window->gameInstaller()->GetGameStatus(), ReadyToPlay);
        QCOMPARE(window->form().showButton->text(), QString("开始游戏"));
    }

    // current is the stored installed version, and null means none is written. status is the last
    // status expected, or -1 when no status change may happen at all. A reportStep of 91 means one
    // new report of step 91 is expected.
    void gameVersionCheck_data()
    {
        QTest::addColumn<QString>("current");
        QTest::addColumn<bool>("gameFolder");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("status"); // -1: unchanged
        QTest::addColumn<int>("reportStep");
        QTest::newRow("nothing installed") << QString() << false << int(Success) << -1 << 0;
        QTest::newRow("older") << "0" << true << int(Success) << int(UpdateAvailable) << 0;
        // "7" is above the published 1, so the check fails with GameVersionInvalid and sends a
        // report.
        QTest::newRow("newer than the newest") << "7" << true << int(GameVersionInvalid) << -1 << 91;
        QTest::newRow("equal, folder present") << "1" << true << int(Success) << -1 << 0;
        QTest::newRow("equal, folder missing") << "1" << false << int(Success) << int(NotInstalled) << 0;
    }
    void gameVersionCheck()
    {
        QFETCH(QString, current);
        QFETCH(bool, gameFolder);
        QFETCH(int, status);
        QFETCH(int, reportStep);
        QJsonObject extra{{"gameStatus", "6"}};
        if (!current.isNull())
            extra.insert("currentGameVersion", current);
        QVERIFY(loadConfig(extra));
        if (gameFolder)
            makeGameFolder();
        OrvaneLauncher *window = openWindow();
        // The server configuration is fetched first, so checkGameUpdate compares against the
        // published version. That is also why the new version key reads "1" afterwards.
        QCOMPARE(window->fetchServerConfig(), Success);
        // The spy starts after the fetch, so only statuses set by the version check itself are
        // counted.
        QSignalSpy statuses(window->gameInstaller(), &GameInstaller::gameStatusChange);
        // Reports are counted before the check, so only a report sent by this check is counted.
        const int before = reports(91).size();
        QTEST(int(window->checkGameUpdate()), "result");
        QCOMPARE(config(kNewGameVersionKey), QString("1"));
        if (status < 0)
            QCOMPARE(statuses.count(), 0);
        else
            QCOMPARE(statuses.last().at(0).value<GameStatus>(), GameStatus(status));
        if (reportStep == 91) {
            // Reports reach the service asynchronously, so the test polls for up to 20 seconds.
            QTRY_COMPARE_WITH_TIMEOUT(reports(91).size(), before + 1, 20000);
            QVERIFY(reports(91)
                        .last()
                        .value("error_content")
                        .toString()
                        .startsWith("new version is lower than old version : new version  1 , old version: .7"));
        }
    }

    // after is the installer status once the click is handled. dialog is the single expected box
    // text; an empty text means no box may appear.
    void mainButton_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("installDirExists");
        QTest::addColumn<int>("after");
        QTest::addColumn<QString>("dialog");
        QTest::newRow("not installed, folder missing")
            << int(NotInstalled) << false << int(NotInstalled) << "安装路径不存在，请重新指定安装路径";
        QTest::newRow("not installed: download") << int(NotInstalled) << true << int(Downloading) << QString();
        QTest::newRow("downloading: pause") << int(Downloading) << true << int(DownloadPaused) << QString();
        QTest::newRow("paused: nothing") << int(DownloadPaused) << true << int(DownloadPaused) << QString();
        // Updating first; the downloader's start turns it into Downloading.
        QTest::newRow("update available: update") << int(UpdateAvailable) << true << int(Downloading) << QString();
        QTest::newRow("extracting: nothing") << int(Extracting) << true << int(Extracting) << QString();
        QTest::newRow("playing: nothing") << int(Playing) << true << int(Playing) << QString();
    }
    void mainButton()
    {
        QFETCH(int, status);
        QFETCH(bool, installDirExists);
        QFETCH(QString, dialog);
        QVERIFY(loadConfig());
        // Removing the folder before the window opens makes the not-installed click find no
        // install path.
        if (!installDirExists)
            QDir(m_installDir).removeRecursively();
        OrvaneLauncher *window = openWindow();
        QCOMPARE(window->fetchServerConfig(), Success);
        GameInstallerTestAccess::setStatus(window->gameInstaller(), GameStatus(status));
        // Both spies start after the status is forced, so they see only what the click causes.
        QSignalSpy statuses(window->gameInstaller(), &GameInstaller::gameStatusChange);
        QSignalSpy progress(window->gameInstaller(), &GameInstaller::downloadProgress);
        // The controller hands the installer's status to the window.
        emit window->uiController()->clickShowButton(window->gameInstaller()->GetGameStatus());
        QTEST(int(window->gameInstaller()->GetGameStatus()), "after");
        // An update passes through Updating first; its first recorded status must be that, even
        // though the row ends on Downloading.
        if (status == UpdateAvailable)
            QCOMPARE(statuses.first().at(0).value<GameStatus>(), Updating);
        QCOMPARE(m_fixture.dialogTexts(), dialog.isEmpty() ? QStringList() : QStringList{dialog});
        // Only the real install row starts a download, and it is paused again so nothing keeps
        // running.
        if (status == NotInstalled && installDirExists) {
            // The download really runs: progress arrives from the service.
            QVERIFY(progress.wait(60000));
            QVERIFY(window->form().progressBar->isVisible());
            // The control button pauses the download. The status is polled for up to 30 seconds,
            // since pausing finishes asynchronously, and the button is then checked.
            window->onClickDownloadControlButton();
            QTRY_COMPARE_WITH_TIMEOUT(window->gameInstaller()->GetGameStatus(), DownloadPaused, 30000);
            QVERIFY(window->form().downloadControlButton->isChecked());
        }
    }

    // The click finds the manifest unusable (an error page, a version
    // without package files, an empty list): a box says so, and the status
    // and the button are what they were before the click; nothing is fetched.
    void unusableManifestOnClick_data()
    {
        // Each row pairs a fault given to the publisher service while the window starts, and one
        // active at the click, with the one box text expected.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("startFault"); // while the window starts
        QTest::addColumn<QString>("clickFault"); // when the player clicks
        QTest::addColumn<QString>("dialog");
        const QString unusable = "获取游戏资源信息失败，请稍后重试";
        const QString noFiles = "游戏资源暂不可用，请稍后重试";
        const QString withoutFiles = "missing-key=sub_package_list";
        // The update rows start with a healthy manifest; only the click meets a fault.
        QTest::newRow("update: error page") << int(UpdateAvailable) << QString() << "error500=cdn" << unusable;
        QTest::newRow("update: no package files") << int(UpdateAvailable) << QString() << withoutFiles << noFiles;
        QTest::newRow("update: empty list")
            << int(UpdateAvailable) << QString() << "missing-key=full_package_list" << unusable;
        // A first installation whose manifest listed no package files at
        // start-up asks for it again at the click.
        QTest::newRow("first: no package files") << int(NotInstalled) << withoutFiles << withoutFiles << noFiles;
        QTest::newRow("first: error page") << int(NotInstalled) << withoutFiles << "error500=cdn" << unusable;
        QTest::newRow("first: empty list")
            << int(NotInstalled) << withoutFiles << "missing-key=full_package_list" << unusable;
    }
    void unusableManifestOnClick()
    {
        QFETCH(int, status);
        QFETCH(QString, startFault);
        QFETCH(QString, clickFault);
        QFETCH(QString, dialog);
        // The destructor clears the service's faults on every exit from the test, including an
        // early return from a failed check. Later tests then see a healthy service.
        struct ClearFaults
        {
            PublisherFixture &publisher;
            ~ClearFaults() { publisher.service()->faults()->clear(); }
        } clearFaults{m_publisher};
        // Version "0" makes the published 1 an update for the update rows. The empty version gives
        // the first-install rows nothing installed.
        QVERIFY(loadConfig({{"currentGameVersion", status == UpdateAvailable ? "0" : ""}}));
        OrvaneLauncher *window = openWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QString error;
        // Only first-install rows add a start fault; it is active during fetchServerConfig alone.
        if (!startFault.isEmpty())
            QVERIFY2(m_publisher.service()->faults()->add(startFault, &error), qPrintable(error));
        QCOMPARE(window->fetchServerConfig(), Success);
        // The start fault is cleared before the click fault is added, so only the click's fault is
        // active when the player clicks.
        m_publisher.service()->faults()->clear();
        QVERIFY2(m_publisher.service()->faults()->add(clickFault, &error), qPrintable(error));
        GameInstallerTestAccess::setStatus(window->gameInstaller(), GameStatus(status));
        // The button text is taken after the status is forced; the click must leave it unchanged.
        const QString text = window->form().showButton->text();
        QSignalSpy progress(window->gameInstaller(), &GameInstaller::downloadProgress);
        // Reports of steps 30 and 170 are summed, since the test only needs one of them to grow.
        const int reportsBefore = reports(30).size() + reports(170).size();

        // A real mouse click, so the button's own connection to the controller is exercised.
        QTest::mouseClick(window->form().showButton, Qt::LeftButton);
        QCOMPARE(m_fixture.dialogTexts(), QStringList{dialog});
        QCOMPARE(int(window->gameInstaller()->GetGameStatus()), status);
        // The stored status must also still be the forced one, written as its number.
        QCOMPARE(config(kGameStatusKey), QString::number(status));
        QCOMPARE(window->form().showButton->text(), text);
        QVERIFY(window->form().showButton->isEnabled());
        // The pause gives a late download a chance to report progress, which must not happen.
        QTest::qWait(500);
        QCOMPARE(progress.count(), 0);
        QCOMPARE(window->gameInstaller()->GetGameStatus(), GameStatus(status));
        // The publisher heard why.
        QTRY_VERIFY_WITH_TIMEOUT(reports(30).size() + reports(170).size() > reportsBefore, 20000);

        // With the manifest back the same click starts the download.
        m_publisher.service()->faults()->clear();
        // Recorded boxes are cleared, so the second click is judged on its own.
        m_fixture.dialogs.clear();
        QTest::mouseClick(window->form().showButton, Qt::LeftButton);
        QVERIFY(m_fixture.dialogTexts().isEmpty());
        QVERIFY(progress.wait(60000));
        // The started download is paused so it does not run on past the test.
        window->gameInstaller()->PauseDownload();
    }

    void notEnoughSpace()
    {
        // A 64 KiB tmpfs over the install folder leaves almost no room. Mounting needs root, and
        // the test fails rather than skips without it.
        if (::mount("tmpfs", qPrintable(m_installDir), "tmpfs", 0, "size=64k") != 0)
            QFAIL("a small tmpfs is needed (tests run as root)");
        // The destructor unmounts on any exit, so later tests get the real folder back.
        struct Unmount
        {
            QString dir;
            ~Unmount() { ::umount(qPrintable(dir)); }
        } unmount{m_installDir};
        // Version "0" lets the fetched configuration offer an update as well as an install.
        QVERIFY(loadConfig({{"currentGameVersion", "0"}}));
        OrvaneLauncher *window = openWindow();
        QCOMPARE(window->fetchServerConfig(), Success);
        // Both offers run on the same window. The boxes are cleared each pass so each expects
        // exactly one, and the status stays as it was.
        for (GameStatus status : {NotInstalled, UpdateAvailable}) {
            GameInstallerTestAccess::setStatus(window->gameInstaller(), status);
            m_fixture.dialogs.clear();
            window->onClickShowButton(status);
            QCOMPARE(m_fixture.dialogTexts(), QStringList{"空间不足，请重新选择安装位置"});
            QCOMPARE(window->gameInstaller()->GetGameStatus(), status);
        }
    }

    // A click on an offer the installer no longer makes (a resumed download
    // is being checked or fetched meanwhile) starts nothing from zero: the
    // player is told, the work goes on as it was.
    void staleOfferRefused_data()
    {
        // offered is the status the click passes in; working is the status the installer is really
        // in.
        QTest::addColumn<int>("offered");
        QTest::addColumn<int>("working");
        QTest::newRow("update while the resumed packages are checked") << int(UpdateAvailable) << int(Verifying);
        QTest::newRow("update during the download") << int(UpdateAvailable) << int(Downloading);
        QTest::newRow("install while the resumed packages are checked") << int(NotInstalled) << int(Verifying);
    }
    void staleOfferRefused()
    {
        QFETCH(int, offered);
        QFETCH(int, working);
        QVERIFY(loadConfig({{"currentGameVersion", "1"}}));
        OrvaneLauncher *window = openWindow();
        QCOMPARE(window->fetchServerConfig(), Success);
        GameInstallerTestAccess::setStatus(window->gameInstaller(), GameStatus(working));
        m_fixture.dialogs.clear();
        // A spy on the downloader's start signal shows that no task is started.
        QSignalSpy started(window->gameInstaller()->downloader(), &MultithreadedDownloader::startTaskSignal);

        window->onClickShowButton(GameStatus(offered));
        QCOMPARE(m_fixture.dialogTexts(), QStringList{"正在下载或校验游戏资源，请等待完成"});
        QCOMPARE(int(window->gameInstaller()->GetGameStatus()), working);
        QTest::qWait(500);
        QCOMPARE(started.count(), 0);
        // No temp folder appears under the install folder, so no download began.
        QVERIFY(!QDir(m_installDir + "/temp").exists());
    }

    // The disk had room for what the start-up manifest asked, not for the
    // version the click loads: a box, and the update is still on offer.
    void updateOutgrowsTheDisk()
    {
        // The published manifest is read straight from the service's content folder, and its last
        // full package entry is taken as the newest version.
        QFile published(m_publisher.contentDir() + "/cdn/game/Package.json");
        QVERIFY(published.open(QIODevice::ReadOnly));
        const QJsonObject newest =
            QJsonDocument::fromJson(published.readAll()).object()["full_package_list"].toArray().last().toObject();
        // JSON numbers come back as double and are cast to qint64; the package total is the sum of
        // every sub package's file_size.
        const qint64 unpack = qint64(newest["unpack_size"].toDouble());
        qint64 packages = 0;
        for (const QJsonValue &file : newest["sub_package_list"].toArray())
            packages += qint64(file.toObject()["file_size"].toDouble());
        QVERIFY(unpack > 0 && packages > 0);
        // Room for the unpacked game, not for its packages as well.
        const QString size = QString("size=%1k").arg((unpack + packages / 2) / 1024);
        if (::mount("tmpfs", qPrintable(m_installDir), "tmpfs", 0, qPrintable(size)) != 0)
            QFAIL("a small tmpfs is needed (tests run as root)");
        struct Unmount
        {
            QString dir;
            ~Unmount() { ::umount(qPrintable(dir)); }
        } unmount{m_installDir};
        struct ClearFaults
        {
            PublisherFixture &publisher;
            ~ClearFaults() { publisher.service()->faults()->clear(); }
        } clearFaults{m_publisher};

        QVERIFY(loadConfig({{"currentGameVersion", "0"}}));
        OrvaneLauncher *window = openWindow();
        QString error;
        // At start-up the manifest lacks its package list, so the space check below passes. The
        // click reloads the full manifest, whose packages do not fit.
        QVERIFY(m_publisher.service()->faults()->add("missing-key=sub_package_list", &error));
        QCOMPARE(window->fetchServerConfig(), Success);
        m_publisher.service()->faults()->clear();
        GameInstallerTestAccess::setStatus(window->gameInstaller(), UpdateAvailable);
        // The check passes before the click, so the box below comes from the click's own check.
        QVERIFY(window->gameInstaller()->HasEnoughDiskSpace());

        window->onClickShowButton(UpdateAvailable);
        QCOMPARE(m_fixture.dialogTexts(), QStringList{"空间不足，请重新选择安装位置"});
        QCOMPARE(window->gameInstaller()->GetGameStatus(), UpdateAvailable);
        QCOMPARE(window->form().showButton->text(), QString("更新游戏"));
        QVERIFY(window->form().showButton->isEnabled());
        QVERIFY(!QDir(m_installDir + "/temp").exists());
    }

    void launcherUpdateQuestion()
    {
        // Launcher version "0" is older than the published one, so an update is offered.
        QVERIFY(loadConfig({{"currentLauncherVersion", "0"}}));
        OrvaneLauncher *window = openWindow();
        QCOMPARE(window->fetchServerConfig(), Success);
        // Answering no records the one question with its title and text, and the launcher does not
        // exit.
        m_fixture.answerYes = false;
        QCOMPARE(window->checkLauncherUpdate(), Success);
        QCOMPARE(m_fixture.dialogs.size(), 1);
        QCOMPARE(m_fixture.dialogs.first().title, QString("更新启动器"));
        QCOMPARE(m_fixture.dialogs.first().text, QString("有新版本的启动器可用，是否现在更新？"));
        QVERIFY(m_exits.isEmpty());

        // Yes without an updater beside the launcher: the copy fails, the
        // launcher keeps running.
        m_fixture.answerYes = true;
        // The updater is looked for in the launcher's folder under the platform's executable name.
        const QString updater = QDir(LauncherConfigurator::instance()->launcherDirectory())
                                    .absoluteFilePath(Platform::executableName("SelfUpdater"));
        QVERIFY(!QFile::exists(updater));
        QCOMPARE(window->checkLauncherUpdate(), Success);
        QVERIFY(m_exits.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(reports(81).size(), 1, 20000);

        // With a (stand-in) updater: handed over, and the launcher ends with 0.
        const QString dir = LauncherConfigurator::instance()->launcherDirectory();
        const QString received = dir + "/handoff-args.txt";
        // The destructor removes the script, a SelfUpdater_temp copy and the arguments file on any
        // exit.
        struct Cleanup
        {
            QStringList files;
            ~Cleanup()
            {
                for (const QString &f : files)
                    QFile::remove(f);
            }
        } cleanup{{updater, QDir(dir).absoluteFilePath(Platform::executableName("SelfUpdater_temp")), received}};
        QFile standIn(updater);
        QVERIFY(standIn.open(QIODevice::WriteOnly));
        // The script writes each argument on its own line to a .tmp file and then renames it. The
        // polled file therefore appears only when complete.
        standIn.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/handoff-args.tmp\"\n"
                      "mv \"$(dirname \"$0\")/handoff-args.tmp\" \"$(dirname \"$0\")/handoff-args.txt\"\n");
        standIn.close();
        // Without the owner's execute bit the script could not be started.
        QVERIFY(standIn.setPermissions(standIn.permissions() | QFile::ExeOwner));
        QCOMPARE(window->checkLauncherUpdate(), Success);
        // Handing over records exit code 0 in place of ending the process.
        QCOMPARE(m_exits, QList<int>{0});
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(received), 20000);
        QFile args(received);
        QVERIFY(args.open(QIODevice::ReadOnly));
        // The handed arguments, in order: the new launcher version, the launcher CDN address, the
        // launcher folder and the launcher executable's path.
        QCOMPARE(QString::fromUtf8(args.readAll()).split('\n', Qt::SkipEmptyParts),
                 QStringList({config(kNewLauncherVersionKey), config(kLauncherCdnUrlKey), dir,
                              dir + '/' + Platform::executableName("OrvaneLauncher")}));
    }

    void launcherNewerThanPublishedIsReported()
    {
        // Version "9" is above the published one: no update is offered, a report of step 71 is
        // sent and no box appears.
        QVERIFY(loadConfig({{"currentLauncherVersion", "9"}}));
        OrvaneLauncher *window = openWindow();
        QCOMPARE(window->fetchServerConfig(), Success);
        QVERIFY(!window->isLauncherUpdateAvailable());
        QTRY_COMPARE_WITH_TIMEOUT(reports(71).size(), 1, 20000);
        QVERIFY(m_fixture.dialogs.isEmpty());
    }

    // Xvfb has no system tray: going to the tray must not lose the window.
    void withoutTrayTheWindowIsMinimised()
    {
        // The test relies on running without a tray; with one, the paths below are not taken.
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        QVERIFY(loadConfig());
        OrvaneLauncher *window = openWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // Starting the game minimises the window, and it stays visible on the task bar.
        window->onGameStarted();
        QVERIFY(window->isVisible());
        QVERIFY(window->windowState() & Qt::WindowMinimized);
        // Activating the tray icon restores the minimised window.
        window->onTrayIconActivated(QSystemTrayIcon::Trigger);
        QVERIFY(!(window->windowState() & Qt::WindowMinimized));
        QVERIFY(window->isVisible());

        // With close-to-tray on, closing minimises and does not exit. Turned off again, the next
        // close exits with 0.
        LauncherSettings::instance()->setCloseToTray(true);
        window->onClickCloseButton();
        QVERIFY(m_exits.isEmpty());
        QVERIFY(window->windowState() & Qt::WindowMinimized);
        LauncherSettings::instance()->setCloseToTray(false);
        window->onClickCloseButton();
        QCOMPARE(m_exits, QList<int>{0});
    }

    void gameEndShowsTheLauncherByChoice()
    {
        // A ready, current game with a folder, so initLauncher succeeds and the game can be
        // started.
        QVERIFY(loadConfig({{"gameStatus", "6"}, {"currentGameVersion", "1"}}));
        makeGameFolder();
        OrvaneLauncher *window = openWindow();
        QCOMPARE(window->initLauncher(), Success);
        // With the choice off, the game's end leaves the window minimised; with it on, the same
        // signal restores it.
        LauncherSettings::instance()->setShowLauncherOnGameExit(false);
        window->onGameStarted();
        emit window->gameInstaller()->gameClosed();
        QVERIFY(window->windowState() & Qt::WindowMinimized);
        LauncherSettings::instance()->setShowLauncherOnGameExit(true);
        emit window->gameInstaller()->gameClosed();
        QVERIFY(!(window->windowState() & Qt::WindowMinimized));
    }

    // The news view stays hidden until the configured page has loaded; the
    // same address again does not reload it.
    void newsViewFollowsItsPage()
    {
        QVERIFY(loadConfig());
        OrvaneLauncher *window = openWindow();
        QWebEngineView *view = window->form().webEngineView;
        // Before any page is loaded, the view is hidden.
        QVERIFY(!view->isVisible());
        // loadStarted is counted to prove that the same address later starts no new load.
        QSignalSpy started(view->page(), &QWebEnginePage::loadStarted);
        QCOMPARE(window->fetchServerConfig(), Success);
        QTRY_VERIFY_WITH_TIMEOUT(view->isVisible(), 30000);
        QCOMPARE(view->page()->url(), QUrl(config(kBackgroundUrlKey)));
        const int loads = started.count();
        // modelChanged re-applies the model with an unchanged address. The short wait lets a
        // reload start if one were triggered.
        emit window->gameInstaller()->modelChanged();
        QTest::qWait(200);
        QCOMPARE(started.count(), loads);
        QCOMPARE(window->form().showInstallPathLabel->text(), m_installDir);

        // A link of the publisher's page, clicked: the browser gets it, the
        // page and the view stay.
        BrowserRecorder browser;
        // Http links go to BrowserRecorder's openUrl slot; Unset removes the handler at scope
        // exit.
        QDesktopServices::setUrlHandler("http", &browser, "openUrl");
        struct Unset
        {
            ~Unset() { QDesktopServices::unsetUrlHandler("http"); }
        } unset;
        QVariantList centre;
        // The script returns the link's centre in page coordinates. The callback fills centre
        // asynchronously, which is why the next line polls.
        view->page()->runJavaScript("(function(){var r=document.querySelector('a[href=\"patch-notes.html\"]')"
                                    ".getBoundingClientRect();return [r.left+r.width/2,r.top+r.height/2];})()",
                                    [&centre](const QVariant &v) { centre = v.toList(); });
        QTRY_COMPARE_WITH_TIMEOUT(centre.size(), 2, 20000);
        QTest::qWait(300); // painted before it is clicked
        // The click goes to the view's focusProxy, the widget that takes input for the page.
        QTest::mouseClick(view->focusProxy(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(int(centre.at(0).toDouble()), int(centre.at(1).toDouble())));
        QTRY_COMPARE_WITH_TIMEOUT(browser.opened.size(), 1, 20000);
        // The browser receives the link resolved against the page address.
        QCOMPARE(browser.opened.first(), QUrl(config(kBackgroundUrlKey)).resolved(QUrl("patch-notes.html")));
        QTest::qWait(300);
        QCOMPARE(view->page()->url(), QUrl(config(kBackgroundUrlKey)));
        QVERIFY(view->isVisible());
    }

    // The stored limit holds from the start; a change in the settings window
    // reaches the downloader at once, through the connection the launcher's
    // start makes.
    void speedLimitAppliesAtOnce()
    {
        QVERIFY(loadConfig({{LauncherSettings::kDownloadSpeedLimitKey, "200"}}));
        OrvaneLauncher *window = openWindow();
        // applySettings makes the connection from the settings to the installer and applies the
        // stored limit. 200 KB gives 204,800 bytes per second.
        LauncherMain::applySettings(LauncherSettings::instance(), window->gameInstaller());
        QCOMPARE(window->gameInstaller()->downloader()->speedLimit(), qint64(200) * 1024);
        // The slider is found by name in the settings window's page. Setting its value goes
        // through the settings and the connection: 500 gives 512,000, and 0 gives no limit.
        QObject *slider = window->uiController()->settingsWindow()->findPageItem("downloadSpeedLimitSlider");
        QVERIFY(slider);
        slider->setProperty("value", 500);
        QCOMPARE(window->gameInstaller()->downloader()->speedLimit(), qint64(500) * 1024);
        slider->setProperty("value", 0);
        QCOMPARE(window->gameInstaller()->downloader()->speedLimit(), qint64(0));
    }
};

// QTEST_MAIN creates a full application, which the window, the web view and the mouse clicks need.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
