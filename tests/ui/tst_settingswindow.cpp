// The settings window: its QML page loaded and bound, every choice logged,
// stored and announced, and the move of the game folder through the folder
// seam (no modal dialog in a test).
#include "../downloader/LogRecorder.h"
#include "../support/TmpfsMount.h"
#include "UiFixture.h"
#include "config/LauncherConfigurator.h"
#include "config/LauncherSettings.h"
#include "downloader/MultithreadedDownloader.h"
#include "installer/GameInstaller.h"
#include "installer/GameRepair.h"
#include "installer/InstallationMove.h"
#include "platform/Autostart.h"
#include "platform/Constants.h"
#include "platform/OwnedFolder.h"
#include "platform/Platform.h"
#include "platform/Utils.h"
#include "ui/CommonSettingsWindow.h"
#include "ui/LauncherMain.h"

#include <QDirIterator>
#include <QQuickItem>
#include <QSemaphore>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QtTest>

using namespace Orvane;

// Drives one CommonSettingsWindow per test through its page items, its slots and the folder
// chooser seam, and checks what reaches LauncherSettings, the configuration store, the log and the
// fixture's recorded dialogs.
class TestSettingsWindow : public QObject
{
    Q_OBJECT

    UiFixture m_fixture;
    // Each test's own install folder, which init writes to the configuration as gameInstallDir;
    // the move tests compare the configuration against it to tell whether a move took effect.
    QString m_installDir;
    // Built fresh in init and destroyed in cleanup; choicesSurviveARestart also destroys it and
    // builds another in between.
    std::unique_ptr<CommonSettingsWindow> m_window;
    // Counts calls to the folder chooser; it stays 0 when the window refuses before asking, as in
    // moveRefusedWhileTheGameFolderIsInUse.
    int m_chooserCalls = 0;
    // The chooser's caption and start folder joined by '|', so one comparison checks both.
    QString m_chooserAsked;
    // What the chooser returns; an empty string stands for a cancelled choice, as in the
    // "cancelled" row of moveRefused.
    QString m_answer;

    // Returns null for a name the page lacks, which is why callers check the result before using
    // it.
    QObject *item(const char *name) const { return m_window->findPageItem(QString::fromLatin1(name)); }
    // Reads the same store the window writes to, so a comparison checks what was stored, not what
    // the page shows.
    QString config(const QString &key) const { return LauncherConfigurator::instance()->value(key); }

    // A real click in the middle of a page item.
    void click(const char *name)
    {
        // A null or non-Quick object makes the cast null and fails the check, so nothing is
        // clicked.
        auto *quickItem = qobject_cast<QQuickItem *>(item(name));
        QVERIFY(quickItem);
        // Maps the item's centre into scene coordinates: an item 100 wide and 30 high placed at
        // (20, 40) is clicked at (70, 55).
        const QPointF centre = quickItem->mapToScene(QPointF(quickItem->width() / 2, quickItem->height() / 2));
        QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

    // Clicks "更改安装位置" and waits until the move it started has ended.
    void moveByClick()
    {
        // The spy exists before the click, so a move that ends quickly is not missed.
        QSignalSpy finished(m_window->installationMove(), &InstallationMove::finished);
        click("installLocationButton");
        // Polls until the click has reached the chooser, which shows that the button handled it.
        QTRY_COMPARE(m_chooserCalls, 1);
        // Only returns true if the move emits finished, which happens for a completed move and for
        // refusals that show a box, but not for a cancelled choice.
        QVERIFY(finished.wait(60000));
    }

    // Lists every entry below root, hidden ones included, as a relative path plus size (for
    // example "Tessel/part0.pak 1048576"), sorted so two listings compare equal regardless of the
    // order the iterator finds entries.
    static QStringList listing(const QString &root)
    {
        QStringList entries;
        QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            entries << QDir(root).relativeFilePath(it.filePath()) + ' ' + QString::number(it.fileInfo().size());
        }
        entries.sort();
        return entries;
    }

    // Creates missing parent folders first; the file is closed, and its bytes written, when f
    // leaves scope.
    void makeFile(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

private slots:
    // Runs before every test function, after that function's data function, so each row gets a
    // fresh folder and window.
    void init()
    {
        // The folder name includes the test function's name, so tests never share installed files.
        m_installDir = m_fixture.path(QString("install %1").arg(QTest::currentTestFunction()));
        QDir().mkpath(m_installDir);
        // The configuration is loaded before the window exists, so the page reads these values
        // when it is built.
        QVERIFY(m_fixture.loadConfig({{"pf", "3"},
                                      {"channel_id", "7"},
                                      {"logServerUrl", "http://127.0.0.1:9"},
                                      {"gameInstallDir", m_installDir}}));
        m_window = std::make_unique<CommonSettingsWindow>();
        m_chooserCalls = 0;
        // Replaces the modal folder dialog: each call is counted, its caption and start are kept,
        // and it returns whatever the test put in m_answer before the click.
        m_window->setFolderChooser([this](QWidget *, const QString &caption, const QString &start) {
            ++m_chooserCalls;
            m_chooserAsked = caption + '|' + start;
            return m_answer;
        });
        m_window->show();
        // Clicks and key presses need an exposed window to land on.
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        // Dialogs raised while the window was built are dropped, so dialogTexts in a test holds
        // only that test's boxes.
        m_fixture.dialogs.clear();
    }
    // The singletons persist between tests; only the window is rebuilt, and init reloads the
    // configuration.
    void cleanup() { m_window.reset(); }

    void pageLoadedWithStoredChoices()
    {
        QVERIFY(m_window->rootObject());
        for (const char *name : {"autoStartCheckBox", "showLauncherOnExitCheckBox", "closeSettingsComboBox",
                                 "downloadSpeedLimitSlider", "downloadSpeedLimitTextInput", "installLocationButton",
                                 "installLocationLabel", "launcherVersionUpdateButton", "gameVersionUpdateButton"})
            QVERIFY2(item(name), name);
        QCOMPARE(item("installLocationLabel")->property("text").toString(), m_installDir);
        // None of these three keys is seeded, so the page shows the settings' defaults.
        QCOMPARE(item("showLauncherOnExitCheckBox")->property("checked").toBool(), true);
        QCOMPARE(item("autoStartCheckBox")->property("checked").toBool(), false);
        QCOMPARE(item("closeSettingsComboBox")->property("currentIndex").toInt(), 0);

        // Stored choices show when the window opens again.
        LauncherSettings::instance()->setCloseToTray(true);
        LauncherSettings::instance()->setDownloadSpeedLimitKb(300);
        LauncherConfigurator::instance()->setValue(kGameInstallDirKey, m_fixture.path("elsewhere"));
        // The recorder starts after the setters, so it captures only what hiding and showing the
        // window logs.
        LogRecorder log;
        m_window->hide();
        m_window->show();
        // Index 1 is the close-to-tray choice, as closeChoiceLogsAndStores shows.
        QCOMPARE(item("closeSettingsComboBox")->property("currentIndex").toInt(), 1);
        QCOMPARE(item("downloadSpeedLimitSlider")->property("value").toInt(), 300);
        QCOMPARE(item("downloadSpeedLimitTextInput")->property("text").toString(), QString("300"));
        QCOMPARE(item("installLocationLabel")->property("text").toString(), m_fixture.path("elsewhere"));
        // Choices made on the page log lines containing "设置"; none may appear when the page merely
        // displays stored values.
        QVERIFY2(log.lines().filter("设置").isEmpty(), "showing stored values is no choice");
    }

    void sliderLogsStoresAndAnnounces()
    {
        LogRecorder log;
        QSignalSpy announced(LauncherSettings::instance(), &LauncherSettings::downloadSpeedLimitKbChanged);
        QSignalSpy inBytes(LauncherSettings::instance(), &LauncherSettings::downloadSpeedLimitChanged);
        QObject *slider = item("downloadSpeedLimitSlider");
        // Each of the two changes must log, store and announce once: two log lines, two signals of
        // each kind.
        slider->setProperty("value", 500);
        slider->setProperty("value", 1200);
        QCOMPARE(log.count("下载限速设置 Slider ： "), 2);
        QVERIFY(log.contains("下载限速设置 Slider ：  1200"));
        QCOMPARE(announced.count(), 2);
        QCOMPARE(announced.last().at(0).toInt(), 1200);
        QCOMPARE(inBytes.count(), 2);
        // The byte figure is the kilobyte figure times 1024: 1200 gives 1228800.
        QCOMPARE(inBytes.last().at(0).toLongLong(), qint64(1200) * 1024);
        QCOMPARE(config(LauncherSettings::kDownloadSpeedLimitKey), QString("1200"));
        QCOMPARE(LauncherSettings::instance()->downloadSpeedLimitBytes(), qint64(1200) * 1024);
        // The text input follows the slider.
        QCOMPARE(item("downloadSpeedLimitTextInput")->property("text").toString(), QString("1200"));

        // Typing a number does not move the slider.
        item("downloadSpeedLimitTextInput")->setProperty("text", "42");
        // The binding runs only from slider to text, so typing 42 leaves the stored 1200 alone.
        QCOMPARE(slider->property("value").toInt(), 1200);
    }

    // The player moves the slider, by keyboard and by a click on its track:
    // what it shows is stored, and the installation connected as the
    // launcher connects it throttles both engines to it at once.
    void playerMovesTheSliderIntoTheEngines()
    {
        // applySettings connects the settings to both downloaders, the installer's and the
        // repair's, so one slider change must reach both.
        GameInstaller installer;
        LauncherMain::applySettings(LauncherSettings::instance(), &installer);
        const auto engines = [&installer] {
            return QList<qint64>{installer.downloader()->speedLimit(), installer.repair()->downloader()->speedLimit()};
        };
        // The seeded configuration sets no limit, so both engines start at 0.
        QCOMPARE(engines(), (QList<qint64>{0, 0}));
        auto *slider = qobject_cast<QQuickItem *>(item("downloadSpeedLimitSlider"));
        QVERIFY(slider);

        slider->forceActiveFocus();
        // Two right-arrow presses from 0 reach 200, so each key step is 100.
        QTest::keyClick(m_window.get(), Qt::Key_Right);
        QTest::keyClick(m_window.get(), Qt::Key_Right);
        QCOMPARE(slider->property("value").toInt(), 200);
        QCOMPARE(config(LauncherSettings::kDownloadSpeedLimitKey), QString("200"));
        QCOMPARE(engines(), (QList<qint64>{200 * 1024, 200 * 1024}));

        // A click at three quarters of the track; with the slider's end at 10000 (as
        // limitBeyondTheSliderStaysStored shows) the value lands above 5000, and the exact figure
        // depends on the handle's geometry, so only the range and the step of 100 are checked.
        const QPointF track = slider->mapToScene(QPointF(slider->width() * 0.75, slider->height() / 2));
        QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, track.toPoint());
        const int shown = slider->property("value").toInt();
        QVERIFY2(shown > 5000 && shown < 10000 && shown % 100 == 0, qPrintable(QString::number(shown)));
        QCOMPARE(config(LauncherSettings::kDownloadSpeedLimitKey), QString::number(shown));
        // The product is taken as qint64 to match the list's element type.
        QCOMPARE(engines(), (QList<qint64>{shown * 1024LL, shown * 1024LL}));
        QCOMPARE(item("downloadSpeedLimitTextInput")->property("text").toString(), QString::number(shown));
    }

    // A stored limit beyond the slider's end shows as its end; opening the
    // settings does not lower it.
    void limitBeyondTheSliderStaysStored()
    {
        // 20000 lies past the slider's end.
        LauncherSettings::instance()->setDownloadSpeedLimitKb(20000);
        m_window->hide();
        m_window->show();
        // The slider clamps what it shows to 10000, but the clamp writes nothing back: the stored
        // value stays 20000.
        QCOMPARE(item("downloadSpeedLimitSlider")->property("value").toInt(), 10000);
        QCOMPARE(config(LauncherSettings::kDownloadSpeedLimitKey), QString("20000"));
        // A real move of the slider does replace the stored value.
        item("downloadSpeedLimitSlider")->setProperty("value", 400);
        QCOMPARE(config(LauncherSettings::kDownloadSpeedLimitKey), QString("400"));
    }

    void closeChoiceLogsAndStores()
    {
        LogRecorder log;
        QSignalSpy announced(LauncherSettings::instance(), &LauncherSettings::closeToTrayChanged);
        QObject *combo = item("closeSettingsComboBox");
        // Index 1 stores "1" and turns close-to-tray on.
        combo->setProperty("currentIndex", 1);
        QVERIFY(log.contains("隐藏到系统托盘设置"));
        QCOMPARE(config(LauncherSettings::kCloseToTrayKey), QString("1"));
        QVERIFY(LauncherSettings::instance()->closeToTray());
        combo->setProperty("currentIndex", 0);
        // Turning the choice off logs the same prefix followed by "关闭".
        QVERIFY(log.contains("隐藏到系统托盘设置 关闭"));
        QVERIFY(!LauncherSettings::instance()->closeToTray());
        // One announcement per change, in order: on, then off.
        QCOMPARE(announced.count(), 2);
        QCOMPARE(announced.at(0).at(0).toBool(), true);
        QCOMPARE(announced.at(1).at(0).toBool(), false);
    }

    void checkBoxesByClick()
    {
        LogRecorder log;
        // The login entry's path is derived from the test program's base name.
        const QString entry = Autostart::entryPath(QFileInfo(QCoreApplication::applicationFilePath()).baseName());
        click("autoStartCheckBox");
        // The click may be handled after mouseClick returns, so the check polls.
        QTRY_VERIFY(LauncherSettings::instance()->autoStart());
        QVERIFY(item("autoStartCheckBox")->property("checked").toBool());
        QFile desktopEntry(entry);
        QVERIFY(desktopEntry.open(QIODevice::ReadOnly));
        // The entry must start this very program.
        QVERIFY(desktopEntry.readAll().contains(QCoreApplication::applicationFilePath().toUtf8()));
        desktopEntry.close();
        click("autoStartCheckBox");
        QTRY_VERIFY(!LauncherSettings::instance()->autoStart());
        // QFileInfo reports 0 both for an empty file and for a missing one, so this passes whether
        // unchecking removed the entry or emptied it.
        QCOMPARE(QFileInfo(entry).size(), 0);

        click("showLauncherOnExitCheckBox");
        // Turning the choice off logs the "显示启动器设置" line ending in "关闭".
        QTRY_VERIFY(log.contains("显示启动器设置 关闭"));
        QVERIFY(!LauncherSettings::instance()->showLauncherOnGameExit());
        QCOMPARE(config(LauncherSettings::kShowLauncherOnGameExitKey), QString("0"));
    }

    // Choices made on the page are in "configure.dll" and come back on the
    // page of the next start, which reads only that file.
    void choicesSurviveARestart()
    {
        click("autoStartCheckBox");
        click("showLauncherOnExitCheckBox");
        item("closeSettingsComboBox")->setProperty("currentIndex", 1);
        item("downloadSpeedLimitSlider")->setProperty("value", 700);
        // Waits until the clicks have taken effect before the window is destroyed.
        QTRY_VERIFY(LauncherSettings::instance()->autoStart() &&
                    !LauncherSettings::instance()->showLauncherOnGameExit());
        m_window.reset();

        auto *config = LauncherConfigurator::instance();
        // Saves can still be pending; reloading before they finish could read the file as it was
        // before the clicks.
        config->waitForPendingSaves();
        // The next start: everything the launcher knows comes from the file.
        QCOMPARE(config->load(), Success);
        QCOMPARE(config->value(LauncherSettings::kAutoStartKey), QString("1"));
        QCOMPARE(config->value(LauncherSettings::kShowLauncherOnGameExitKey), QString("0"));
        QCOMPARE(config->value(LauncherSettings::kCloseToTrayKey), QString("1"));
        QCOMPARE(config->value(LauncherSettings::kDownloadSpeedLimitKey), QString("700"));

        // A new window must show the reloaded values without any further setter calls.
        m_window = std::make_unique<CommonSettingsWindow>();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QCOMPARE(item("autoStartCheckBox")->property("checked").toBool(), true);
        QCOMPARE(item("showLauncherOnExitCheckBox")->property("checked").toBool(), false);
        QCOMPARE(item("closeSettingsComboBox")->property("currentIndex").toInt(), 1);
        QCOMPARE(item("downloadSpeedLimitSlider")->property("value").toInt(), 700);
        // The click above created a login entry for this program; turning autostart off removes
        // it.
        LauncherSettings::instance()->setAutoStart(false); // no login entry left behind
    }

    // The game's folders move; the launcher's own files in the same folder
    // (the default installation folder is the launcher's) stay.
    void moveFolderThroughTheSeam()
    {
        makeFile(m_installDir + "/Tessel/game.exe", "game");
        makeFile(m_installDir + "/Tessel/.hidden", "hidden");
        // prepare marks "temp" as the launcher's own folder holding pack.7z, which is what lets it
        // move; playersTempFolderStays shows an unmarked "temp" staying behind.
        QVERIFY(OwnedFolder::prepare(m_installDir + "/temp", {"pack.7z"}));
        makeFile(m_installDir + "/temp/pack.7z", "pack");
        // The resume record is not named to prepare, yet it must travel with the package.
        makeFile(m_installDir + "/temp/pack.7z.resume", "record");
        // The launcher's own file sits in the same folder and must not move.
        makeFile(m_installDir + "/OrvaneLauncher", "launcher");
        m_answer = m_fixture.path("new place");
        // Here the target exists before the move.
        QDir().mkpath(m_answer);
        QSignalSpy changed(m_window.get(), &CommonSettingsWindow::changeInstallDir);
        moveByClick();
        // The chooser is asked with the caption "选择安装位置" and starts in the current install folder.
        QCOMPARE(m_chooserAsked, "选择安装位置|" + m_installDir);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toString(), m_answer);
        QCOMPARE(config(kGameInstallDirKey), m_answer);
        QCOMPARE(item("installLocationLabel")->property("text").toString(), m_answer);
        QCOMPARE(item("installMoveLabel")->property("text").toString(), QString("游戏已迁移到新位置"));
        QVERIFY(item("installLocationButton")->property("enabled").toBool());
        // A successful move raises no box.
        QCOMPARE(m_fixture.dialogTexts(), QStringList{});
        QVERIFY(QFile::exists(m_answer + "/Tessel/game.exe"));
        QVERIFY(QFile::exists(m_answer + "/Tessel/.hidden"));
        QVERIFY(QFile::exists(m_answer + "/temp/pack.7z.resume"));
        QVERIFY(!QFile::exists(m_installDir + "/Tessel"));
        QVERIFY(!QFile::exists(m_installDir + "/temp"));
        // The launcher's file stays and no copy of it appears at the target.
        QVERIFY(QFile::exists(m_installDir + "/OrvaneLauncher"));
        QVERIFY(!QFile::exists(m_answer + "/OrvaneLauncher"));
    }

    // A "temp" without the launcher's mark is the player's, even with a file
    // named like a package in it: it stays, with all of it, where it is, and
    // the launcher's own package folder beside it moves with the game.
    void playersTempFolderStays()
    {
        makeFile(m_installDir + "/Tessel/game.exe", "game");
        makeFile(m_installDir + "/temp/pack.7z", "pack");
        makeFile(m_installDir + "/temp/notes.txt", "the player's");
        // The name "temp" is taken by the player's folder, so placeFor gives the launcher's folder
        // another name, "temp.orvane".
        const QString ours = OwnedFolder::placeFor(m_installDir, "temp");
        QCOMPARE(QFileInfo(ours).fileName(), QString("temp.orvane"));
        QVERIFY(OwnedFolder::prepare(ours, {"pack.7z"}));
        makeFile(ours + "/pack.7z", "our pack");
        // Unlike moveFolderThroughTheSeam, the test does not create this target before the move.
        m_answer = m_fixture.path("players temp stays");
        moveByClick();
        QCOMPARE(config(kGameInstallDirKey), m_answer);
        QVERIFY(QFile::exists(m_answer + "/Tessel/game.exe"));
        // The player's folder neither moves nor is copied: it stays whole in the old place.
        QVERIFY(!QFile::exists(m_answer + "/temp"));
        QVERIFY(QFile::exists(m_installDir + "/temp/pack.7z"));
        QVERIFY(QFile::exists(m_installDir + "/temp/notes.txt"));
        QVERIFY(QFile::exists(m_answer + "/temp.orvane/pack.7z"));
        QVERIFY(!QFile::exists(m_installDir + "/temp.orvane"));
    }

    // Data functions run before init, when m_installDir is not yet known, so rows carry codes
    // (SAME, INSIDE, HOLDS) that the test turns into paths.
    void moveRefused_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("log");
        QTest::addColumn<QString>("box");
        // A cancelled choice is silent: no log and no box.
        QTest::newRow("cancelled") << QString() << QString() << QString();
        // Choosing the current folder is also silent.
        QTest::newRow("same folder") << "SAME" << QString() << QString();
        QTest::newRow("inside the game folder") << "INSIDE"
                                                << "迁移目录失败"
                                                << "不能迁移到游戏文件夹之内，请重新选择安装位置";
        QTest::newRow("target holds a file of the game")
            << "HOLDS"
            << "迁移目录失败"
            << "所选位置已有“Tessel”，为免覆盖其中的文件，请重新选择安装位置";
    }
    void moveRefused()
    {
        QFETCH(QString, answer);
        QFETCH(QString, log);
        QFETCH(QString, box);
        makeFile(m_installDir + "/Tessel/game.exe", "game");
        // Turns the row's code into a real path now that init has set m_installDir.
        if (answer == "SAME")
            answer = m_installDir;
        if (answer == "INSIDE") {
            answer = m_installDir + "/Tessel/sub";
            QDir().mkpath(answer);
        }
        if (answer == "HOLDS") {
            answer = m_fixture.path("holds");
            // The player's file is "the player's", 12 bytes, so the final check can tell whether
            // it was overwritten.
            makeFile(answer + "/Tessel/game.exe", "the player's");
        }
        m_answer = answer;
        LogRecorder recorder;
        QSignalSpy changed(m_window.get(), &CommonSettingsWindow::changeInstallDir);
        QSignalSpy finished(m_window->installationMove(), &InstallationMove::finished);
        // The slot is called directly, so the chooser has already run when the call returns and no
        // polling is needed.
        m_window->onInstallLocationButtonClicked();
        QCOMPARE(m_chooserCalls, 1);
        // Only refusals that show a box end with finished; silent ones give nothing to wait for.
        if (!box.isEmpty())
            QVERIFY(finished.wait(30000));
        QCOMPARE(changed.count(), 0);
        QCOMPARE(config(kGameInstallDirKey), m_installDir);
        // 4 bytes is "game": the game file is untouched.
        QCOMPARE(QFile(m_installDir + "/Tessel/game.exe").size(), qint64(4));
        if (log.isEmpty())
            QVERIFY(recorder.lines().filter("迁移").isEmpty() && recorder.lines().filter("磁盘").isEmpty());
        else
            QVERIFY(recorder.contains(log));
        QCOMPARE(m_fixture.dialogTexts(), box.isEmpty() ? QStringList{} : QStringList{box});
        // After resolution only the HOLDS row's path ends in "holds"; its file must keep its 12
        // bytes.
        if (answer.endsWith("holds"))
            QCOMPARE(QFile(answer + "/Tessel/game.exe").size(), qint64(12));
    }

    // The target fills halfway through the copy: the player is told, the
    // game stays whole in the old folder, which the configuration still
    // names, and the target keeps nothing of the move.
    void targetFillingHalfwayTold()
    {
        // An 8 MiB tmpfs, or the test is skipped where one cannot be mounted.
        TmpfsMount mount("8m");
        TMPFS_MOUNT_OR_SKIP(mount);
        // Four 1 MiB parts, 4 MiB in all, fit on the 8 MiB target, so the move passes its space
        // check and the target fills only during the copy.
        for (int i = 0; i < 4; ++i)
            makeFile(m_installDir + QString("/Tessel/part%1.pak").arg(i), QByteArray(1 << 20, char('a' + i)));
        makeFile(m_installDir + "/Tessel/.hidden", "hidden");
        // Taken before the move so the whole tree, sizes included, can be compared afterwards.
        const QStringList before = listing(m_installDir);
        bool filled = false;
        // Runs on the worker thread between two pieces of the copy.
        connect(
            m_window->installationMove(), &InstallationMove::progress, m_window.get(),
            [&](qint64, qint64) {
                if (!filled)
                    filled = mount.fill();
            },
            Qt::DirectConnection);
        m_answer = mount.path();
        LogRecorder log;
        QSignalSpy changed(m_window.get(), &CommonSettingsWindow::changeInstallDir);
        moveByClick();
        QVERIFY(filled);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(config(kGameInstallDirKey), m_installDir);
        QCOMPARE(listing(m_installDir), before);
        // Only the test's filler is left on the target: the partial copy is removed.
        QCOMPARE(QDir(mount.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"filler"});
        QCOMPARE(m_fixture.dialogs.size(), 1);
        // A single box, of the critical kind.
        QCOMPARE(int(m_fixture.dialogs.first().kind), int(Dialogs::Kind::Critical));
        QVERIFY2(m_fixture.dialogs.first().text.startsWith("迁移游戏失败，游戏仍在原来的位置。"),
                 qPrintable(m_fixture.dialogs.first().text));
        QVERIFY(log.contains("迁移目录失败"));
        QCOMPARE(item("installLocationLabel")->property("text").toString(), m_installDir);
        QVERIFY(item("installLocationButton")->property("enabled").toBool());
    }

    // A folder on a drive too small for the game: refused with a box naming
    // what is needed and what is free.
    void tooSmallTargetTold()
    {
        // A 1 MiB target for a game of more than 3 MiB.
        TmpfsMount mount("1m");
        TMPFS_MOUNT_OR_SKIP(mount);
        makeFile(m_installDir + "/Tessel/big.pak", QByteArray(3 << 20, 'b'));
        makeFile(m_installDir + "/Tessel/.hidden", QByteArray(4096, 'h'));
        // Formatted by the same call with 2 decimals, so the expected text matches the window's
        // figure character for character.
        const QString free = Utils::FormatSize(QStorageInfo(mount.path()).bytesAvailable(), 2);
        m_answer = mount.path();
        LogRecorder log;
        moveByClick();
        QCOMPARE(m_fixture.dialogTexts(),
                 QStringList{QString("空间不足，迁移游戏需要 3.01 MB，所选位置只剩 %1，请重新选择安装位置").arg(free)});
        QVERIFY(log.contains("磁盘空间不足"));
        QCOMPARE(config(kGameInstallDirKey), m_installDir);
        QVERIFY(QFile::exists(m_installDir + "/Tessel/.hidden"));
        // The target stays empty: the refusal comes before anything is copied.
        QCOMPARE(QDir(mount.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{});
    }

    // The copy runs off the GUI thread: while it is held, the window still
    // answers, shows the progress, and refuses a second move and whatever
    // would use the game folder.
    void windowAnswersWhileMoving()
    {
        // 16 MiB is room enough for the 2 MiB game, so the move completes once released.
        TmpfsMount mount("16m");
        TMPFS_MOUNT_OR_SKIP(mount);
        makeFile(m_installDir + "/Tessel/a.pak", QByteArray(1 << 20, 'a'));
        makeFile(m_installDir + "/Tessel/b.pak", QByteArray(1 << 20, 'b'));
        // held is released by the worker when it pauses; release is what the test hands back to
        // let it go on.
        QSemaphore held;
        QSemaphore release;
        connect(
            m_window->installationMove(), &InstallationMove::progress, m_window.get(),
            [&](qint64, qint64) {
                // Only the first progress call finds held empty; after the test puts its permit
                // back, later calls pass straight through.
                if (held.available() == 0) {
                    held.release();
                    // The wait is capped at 10 s, so a failing test cannot leave the worker
                    // blocked forever.
                    release.tryAcquire(1, 10000);
                }
            },
            Qt::DirectConnection);
        m_answer = mount.path();
        QSignalSpy finished(m_window->installationMove(), &InstallationMove::finished);
        QSignalSpy verify(m_window.get(), &CommonSettingsWindow::verifyGameFilesButtonClicked);
        m_window->onInstallLocationButtonClicked();
        // Blocks the test until the worker has paused mid-copy.
        QVERIFY(held.tryAcquire(1, 20000));
        held.release(); // the hold happens once
        // Held halfway: the game is not at the target yet, and this thread
        // got here while the copy waits.
        QVERIFY(!QFileInfo::exists(m_answer + "/Tessel"));

        // The label changes while the worker is paused, which shows that the GUI thread still
        // handles events.
        QTRY_VERIFY(item("installMoveLabel")->property("text").toString().startsWith("正在迁移游戏文件"));
        QVERIFY(!item("installLocationButton")->property("enabled").toBool());
        QVERIFY(InstallationMove::anyRunning());
        // A second move and a click on verify during the move each raise the same box, and the
        // chooser is not asked again.
        m_window->onInstallLocationButtonClicked();
        // invokeMethod emits the QML button's clicked signal directly, without a mouse.
        QVERIFY(QMetaObject::invokeMethod(item("verifyGameFilesButton"), "clicked"));
        QCOMPARE(m_chooserCalls, 1);
        QCOMPARE(verify.count(), 0);
        QCOMPARE(m_fixture.dialogTexts(),
                 (QStringList{"正在迁移游戏，请等待迁移完成", "正在迁移游戏，请等待迁移完成"}));
        QCOMPARE(config(kGameInstallDirKey), m_installDir);

        // Lets the paused worker finish the copy.
        release.release();
        QVERIFY(finished.wait(60000));
        QCOMPARE(config(kGameInstallDirKey), m_answer);
        QVERIFY(!InstallationMove::anyRunning());
        QVERIFY(QMetaObject::invokeMethod(item("verifyGameFilesButton"), "clicked"));
        QCOMPARE(verify.count(), 1);
    }

    void moveRefusedWhileTheGameFolderIsInUse()
    {
        // The busy check is consulted before the chooser, so a busy folder refuses without asking
        // for a target.
        m_window->setInstallationBusyCheck([] { return true; });
        m_answer = m_fixture.path("new place");
        m_window->onInstallLocationButtonClicked();
        QCOMPARE(m_chooserCalls, 0);
        QCOMPARE(m_fixture.dialogTexts(), QStringList{"下载、解压或游戏运行期间无法更改安装位置"});
        QCOMPARE(config(kGameInstallDirKey), m_installDir);
    }

    // The game file check is started by the main window; the page announces
    // the click and then shows what the check reports.
    void verifyButtonAnnouncesAndShowsTheOutcome()
    {
        QSignalSpy clicked(m_window.get(), &CommonSettingsWindow::verifyGameFilesButtonClicked);
        QObject *label = item("verifyGameFilesLabel");
        QObject *button = item("verifyGameFilesButton");
        QVERIFY(label && button);
        // The button lies below the scrolled part of the page: its own signal.
        QVERIFY(QMetaObject::invokeMethod(button, "clicked"));
        QCOMPARE(clicked.count(), 1);

        // 512 of 1024 is shown as 50%.
        m_window->onVerifyProgress(0, 512, 1024);
        QCOMPARE(label->property("verifyStatus").toString(), QStringLiteral("正在校验游戏文件 50%"));
        // While it runs, the button stops it.
        QCOMPARE(button->property("text").toString(), QStringLiteral("取消校验"));
        // Two found and two repaired gives the "all repaired" text, and the button returns to
        // starting a check.
        m_window->onVerifyFinished(2, 2);
        QCOMPARE(label->property("verifyStatus").toString(), QStringLiteral("发现 2 个文件损坏或缺失，已全部修复"));
        QCOMPARE(button->property("text").toString(), QStringLiteral("校验游戏文件"));
        m_window->onVerifyProgress(1, 1, 2);
        // A cancel after progress shows the cancelled text and resets the button.
        m_window->onVerifyCancelled();
        QCOMPARE(label->property("verifyStatus").toString(), QStringLiteral("游戏文件校验已取消"));
        QCOMPARE(button->property("text").toString(), QStringLiteral("校验游戏文件"));
        // Three found but one repaired gives a text naming the one repaired.
        m_window->onVerifyFinished(3, 1);
        QVERIFY(label->property("verifyStatus").toString().contains(QStringLiteral("已修复 1 个")));
        // Zero found gives the all-clear text.
        m_window->onVerifyFinished(0, 0);
        QCOMPARE(label->property("verifyStatus").toString(), QStringLiteral("游戏文件完好，未发现问题"));
        // Each unavailability reason has its own text: NotAvailable speaks of the game's state,
        // JsonInvalid of the missing file list.
        m_window->onVerifyUnavailable(NotAvailable);
        QCOMPARE(label->property("verifyStatus").toString(), QStringLiteral("游戏安装完成且未运行时才能校验游戏文件"));
        m_window->onVerifyUnavailable(JsonInvalid);
        QCOMPARE(label->property("verifyStatus").toString(), QStringLiteral("无法获取游戏文件清单，请稍后重试"));
    }
};

// QTEST_MAIN creates the application object the window needs to run.
QTEST_MAIN(TestSettingsWindow)
#include "tst_settingswindow.moc"
