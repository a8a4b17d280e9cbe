// The launcher while its game folder is being moved to another drive: the
// main button starts neither the game nor a download, the main window's
// folder button changes nothing and the close button does not end the
// launcher, until the move has ended.
#include "../support/GameInstallerTestAccess.h"
#include "../support/TmpfsMount.h"
#include "UiFixture.h"
#include "config/LauncherConfigurator.h"
#include "installer/GameInstaller.h"
#include "installer/InstallationMove.h"
#include "platform/Constants.h"
#include "ui/CommonSettingsWindow.h"
#include "ui/OrvaneLauncher.h"
#include "ui/UIController.h"

#include <QLabel>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QtTest>

using namespace Orvane;

// Each slot shares one UiFixture. Its dialogs list gathers the texts the launcher shows, and it is
// cleared before each step whose texts are compared.
class TestMoveWhileUsed : public QObject
{
    Q_OBJECT

    UiFixture m_fixture;

    // Creates the parent folders first, because QFile opens a file only inside an existing folder.
    // A failed open stops only this helper, since QVERIFY returns from the function it is in.
    static void makeFile(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

private slots:
    void mainWindowWaitsForTheMove()
    {
        // A small separate mount stands for the other drive. The macro skips the test where no
        // mount can be made.
        TmpfsMount mount("16m");
        TMPFS_MOUNT_OR_SKIP(mount);
        const QString installDir = m_fixture.path("install");
        // Two files of 1 << 20 = 1048576 bytes each, 2 MiB together, which fits well inside the
        // 16m mount.
        makeFile(installDir + "/Tessel/a.pak", QByteArray(1 << 20, 'a'));
        makeFile(installDir + "/Tessel/b.pak", QByteArray(1 << 20, 'b'));
        QVERIFY(m_fixture.loadConfig({{"pf", "3"},
                                      {"channel_id", "7"},
                                      {"logServerUrl", "http://127.0.0.1:9"},
                                      {"configServerUrl", "http://127.0.0.1:9"},
                                      {"gameInstallDir", installDir}}));
        OrvaneLauncher window;
        QList<int> exits;
        // Exit codes are recorded instead of ending the process, so an empty list at the close
        // check shows the launcher stayed up.
        window.setProcessExit([&exits](int code) { exits << code; });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        GameInstaller *installer = window.gameInstaller();
        GameInstallerTestAccess::setStatus(installer, ReadyToPlay);

        // The move is held halfway through its copy.
        CommonSettingsWindow *settings = window.uiController()->settingsWindow();
        // The settings' chooser answers with the mount, which makes it the move's target without a
        // dialog.
        settings->setFolderChooser([&mount](QWidget *, const QString &, const QString &) { return mount.path(); });
        QSemaphore held;
        QSemaphore release;
        // With a direct connection the handler runs where progress is emitted. The first report
        // finds held empty, signals the test, then blocks up to 20 s on release. Later reports
        // find held at 1 and pass straight through.
        connect(
            settings->installationMove(), &InstallationMove::progress, settings,
            [&](qint64, qint64) {
                if (held.available() == 0) {
                    held.release();
                    release.tryAcquire(1, 20000);
                }
            },
            Qt::DirectConnection);
        QSignalSpy finished(settings->installationMove(), &InstallationMove::finished);
        settings->onInstallLocationButtonClicked();
        QVERIFY(held.tryAcquire(1, 20000));
        // Gives back the token taken above, so reports after the hold never block again.
        held.release();
        m_fixture.dialogs.clear();

        // A ready status and an uninstalled one are each refused with the same message, and each
        // keeps its status.
        for (GameStatus status : {ReadyToPlay, NotInstalled}) {
            GameInstallerTestAccess::setStatus(installer, status);
            window.onClickShowButton(status);
            QCOMPARE(installer->GetGameStatus(), status);
        }
        QCOMPARE(m_fixture.dialogTexts(),
                 (QStringList{"正在迁移游戏，请等待迁移完成", "正在迁移游戏，请等待迁移完成"}));
        // The main window's own folder button, shown while not installed.
        const QString other = m_fixture.path("other");
        QVERIFY(QDir().mkpath(other));
        window.uiController()->setFolderChooser(
            [&other](QWidget *, const QString &, const QString &) { return other; });
        // The folder this chooser returns must not become the installation folder while the move
        // runs.
        QTest::mouseClick(window.form().installDirButton, Qt::LeftButton);
        QCOMPARE(LauncherConfigurator::instance()->value(kGameInstallDirKey), installDir);
        // Closing would leave the game half copied.
        m_fixture.dialogs.clear();
        window.onClickCloseButton();
        QCOMPARE(exits, QList<int>{});
        QCOMPARE(m_fixture.dialogTexts(), QStringList{"正在迁移游戏，请等待迁移完成"});

        // Unblocks the held progress report so the copy can run to its end.
        release.release();
        QVERIFY(finished.wait(60000));
        QCOMPARE(finished.first().at(0).value<InstallationMove::Outcome>(), InstallationMove::Moved);
        // Only the finished move changes the stored folder and the label, both to the mount.
        QCOMPARE(LauncherConfigurator::instance()->value(kGameInstallDirKey), mount.path());
        QCOMPARE(window.form().showInstallPathLabel->text(), mount.path());
        QVERIFY(QFile::exists(mount.path() + "/Tessel/b.pak"));
    }
};

// The window under test needs a widget application, which QTEST_MAIN provides.
QTEST_MAIN(TestMoveWhileUsed)
#include "tst_movewhileused.moc"
