// The launcher deletes only what it made. Real folders of a player beside the
// installation (a home folder chosen as the installation folder, links to
// other folders, a player's "repair" with mods, folders named like the
// launcher's leftovers) go through a whole installation, a repair, a resumed
// download or a start-up, and afterwards the disk holds exactly the player's
// files, byte for byte, and nothing of the launcher's but the game.
#include "../support/GameInstallerTestAccess.h"
#include "InstallerBed.h"
#include "TestFiles.h"
#include "config/LauncherConfigurator.h"
#include "installer/GameInstaller.h"
#include "installer/LauncherStartup.h"
#include "platform/Constants.h"
#include "platform/OwnedFolder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Orvane;

namespace {

constexpr int kTimeoutMs = 120000;

// What lies below a folder without following links: a file's bytes, a link's
// target, "<dir>" for a folder.
using Snapshot = QMap<QString, QByteArray>;

// Records everything below root, keyed by path relative to root, so trees taken before and after a
// run compare entry by entry. A skipped name drops that entry and anything under it: with skipped
// {"game"}, both "game" and "game/a.bin" are left out, but "games" is kept because the prefix must
// end in a slash.
Snapshot snapshot(const QString &root, const QStringList &skipped = {})
{
    Snapshot entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        // The slash is added before the prefix test so a sibling whose name merely begins with a
        // skipped name is still recorded.
        if (std::any_of(skipped.cbegin(), skipped.cend(), [&relative](const QString &skip) {
                return relative == skip || relative.startsWith(skip + QLatin1Char('/'));
            }))
            continue;
        const QFileInfo info(path);
        // Tested before isDir because isDir follows a link to a folder; otherwise such a link
        // would be recorded as "<dir>", and a link swapped for a real folder would go unnoticed.
        if (info.isSymLink()) {
            entries.insert(relative, "-> " + QFile::encodeName(info.symLinkTarget()));
        } else if (info.isDir()) {
            entries.insert(relative, "<dir>");
        } else {
            QFile file(path);
            // A file that cannot be opened still gets an entry, with a fixed marker, so its
            // presence is compared even when its bytes are not.
            entries.insert(relative, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>"));
        }
    }
    return entries;
}

// A listing for failure messages.
QString describe(const Snapshot &entries)
{
    // Gives only names and sizes. Contents are compared separately, which keeps a failure message
    // short enough to read.
    QStringList lines;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        lines << it.key() + QStringLiteral(" (") + QString::number(it.value().size()) + QStringLiteral(" bytes)");
    return lines.join(QStringLiteral(", "));
}

// Which launcher operation act runs in a test row.
enum Action { Install, Repair, Resume, StartUp };
// Which arrangement of player and launcher folders plant builds before the action runs.
enum Situation {
    NothingThere,
    PlayersTempFolder,
    TempLinksOutside,
    PlayersRepairFolder,
    RepairLinksOutside,
    InterruptedDownloadBesidePlayersTemp,
    MarkedLeftover,
    MarkedLeftoverWithPlayersFile,
    UnmarkedLeftoverName,
    LeftoverNameLinksToMarkedFolder,
};

} // namespace

// Needed so QTest::addColumn and QFETCH can carry these enums through the data table.
Q_DECLARE_METATYPE(Action)
Q_DECLARE_METATYPE(Situation)

class TestInstallerFolders : public QObject
{
    Q_OBJECT

    InstallerBed m_bed;

    // The player's things in the installation folder and outside it. Returns
    // what the installation folder must hold afterwards, the game aside.
    bool plant(Situation situation, const QString &dir, const QString &outside, Snapshot *expected)
    {
        const QDir install(dir);
        // Real package names from published version 1, so player files can carry the same names as
        // launcher files and still must survive.
        const QStringList packages = packageNames();
        // Steps are chained with &&, so the first failed write or link skips the rest and plant
        // reports false.
        bool ok = true;
        switch (situation) {
        case NothingThere: break;
        case PlayersTempFolder:
        case InterruptedDownloadBesidePlayersTemp:
            // A player's file may even carry a package's name.
            ok = writeFile(install.filePath("temp/photo.jpg"), pattern(70000, 11)) &&
                 writeFile(install.filePath("temp/docs/letter.txt"), "Dear Veyrun team,\n") &&
                 writeFile(install.filePath("temp/" + packages.first()), pattern(5000, 12)) &&
                 writeFile(install.filePath("temp/" + packages.first() + ".resume"), "mine");
            // This situation shares the player's temp folder above and adds the launcher's own
            // half-finished download beside it.
            if (situation == InterruptedDownloadBesidePlayersTemp) {
                // What an earlier run downloaded beside it, found again by name.
                const QString own = OwnedFolder::placeFor(dir, QStringLiteral("temp"));
                // placeFor must avoid the player's "temp" and still choose a name beginning with
                // "temp". A resume has to find this same folder again.
                ok = ok && own != install.filePath("temp") && QFileInfo(own).fileName().startsWith("temp") &&
                     copyPackagesInto(own);
                *expected = snapshot(dir, {QFileInfo(own).fileName()});
                // Returns early so the general snapshot at the end cannot overwrite this
                // expectation with the launcher's folder included.
                return ok;
            }
            break;
        case TempLinksOutside:
        case RepairLinksOutside:
            // The player's files go to the outside folder, and only a link is placed in the
            // installation folder. The expectation therefore records the link's target, and the
            // outside files are checked separately by the caller.
            ok = writeFile(QDir(outside).filePath("notes.txt"), "my documents") &&
                 writeFile(QDir(outside).filePath(packages.first()), pattern(3000, 13)) &&
                 writeFile(QDir(outside).filePath("sub/tax.pdf"), pattern(9000, 14)) &&
                 QFile::link(outside, install.filePath(situation == TempLinksOutside ? "temp" : "repair"));
            break;
        case PlayersRepairFolder:
            ok = writeFile(install.filePath("repair/mods/my-mod.pak"), pattern(40000, 15)) &&
                 writeFile(install.filePath("repair/repair-files.txt"), "my list");
            break;
        case MarkedLeftover:
        case MarkedLeftoverWithPlayersFile: {
            // A clean-up killed half-way: still marked, some files left.
            const QString leftover = install.filePath("temp.old-1700000000000");
            // Each leftover is marked as the launcher's with the names it owns, then filled with
            // some of those files and a .resume record.
            ok = OwnedFolder::prepare(leftover, packages) &&
                 writeFile(QDir(leftover).filePath(packages.last()), pattern(4000, 16)) &&
                 writeFile(QDir(leftover).filePath(packages.last() + ".resume"), "record");
            const QString repairLeftover = install.filePath("repair.orvane.old-1700000000001");
            ok = ok && OwnedFolder::prepare(repairLeftover, {packages.first()}) &&
                 writeFile(QDir(repairLeftover).filePath(packages.first()), pattern(100, 17));
            // The temp leftover also holds a picture the launcher never made. Only that picture
            // and its folder are expected to remain; the launcher's package and record, and the
            // whole repair leftover, are expected gone.
            if (situation == MarkedLeftoverWithPlayersFile) {
                ok = ok && writeFile(QDir(leftover).filePath("holiday.jpg"), "a player's picture");
                *expected = snapshot(dir, {"repair.orvane.old-1700000000001", "temp.old-1700000000000"});
                expected->insert("temp.old-1700000000000", "<dir>");
                expected->insert("temp.old-1700000000000/holiday.jpg", "a player's picture");
                return ok;
            }
            *expected = snapshot(dir, {"repair.orvane.old-1700000000001", "temp.old-1700000000000"});
            return ok;
        }
        case UnmarkedLeftoverName:
            // These names look like leftovers but carry no mark, so the general snapshot below
            // expects them untouched.
            ok = writeFile(install.filePath("temp.old-5/" + packages.first()), pattern(2000, 18)) &&
                 writeFile(install.filePath("repair.old-6/mods/x.pak"), pattern(2000, 19));
            break;
        case LeftoverNameLinksToMarkedFolder:
            // A marker outside, reached through a link named like a leftover.
            ok = OwnedFolder::prepare(QDir(outside).filePath("marked"), {QStringLiteral("notes.txt")}) &&
                 writeFile(QDir(outside).filePath("marked/notes.txt"), "my documents") &&
                 QFile::link(QDir(outside).filePath("marked"), install.filePath("temp.old-7"));
            break;
        }
        *expected = snapshot(dir);
        return ok;
    }

    QStringList packageNames() const
    {
        // Every file in published version 1 whose name is the archive base name plus any
        // extension.
        return QDir(m_bed.layout().gameVersionDir(1))
            .entryList({OrvanePublisher::ContentLayout::archiveBaseName() + QStringLiteral(".*")}, QDir::Files);
    }

    bool copyPackagesInto(const QString &folder) const
    {
        const QDir published(m_bed.layout().gameVersionDir(1));
        const QStringList names =
            published.entryList({QStringLiteral("Veyrun.7z.*"), QStringLiteral("notes.txt")}, QDir::Files);
        if (!OwnedFolder::prepare(folder, names))
            return false;
        for (const QString &name : names) {
            if (!QFile::copy(published.filePath(name), QDir(folder).filePath(name)))
                return false;
        }
        return true;
    }

    void act(Action action, GameInstaller &installer)
    {
        switch (action) {
        case Install:
            // The installer is put into the downloading state before DownloadGame. The outcome
            // arrives later and is awaited by polling the status.
            GameInstallerTestAccess::setStatus(installer, Downloading);
            QCOMPARE(installer.DownloadGame(), Success);
            // Stops waiting at either end state, so a failed install ends the wait at once instead
            // of running into the timeout. The next line then demands ReadyToPlay.
            QTRY_VERIFY_WITH_TIMEOUT(
                installer.GetGameStatus() == ReadyToPlay || installer.GetGameStatus() == NotInstalled, kTimeoutMs);
            QCOMPARE(installer.GetGameStatus(), ReadyToPlay);
            QCOMPARE(m_bed.gameFolderDifferences(1), QStringList());
            break;
        case Resume: {
            // Created before ContinueDownload so the spy cannot miss an emission made during the
            // call.
            QSignalSpy verified(&installer, &GameInstaller::packagesVerified);
            QCOMPARE(installer.ContinueDownload(), Success);
            QTRY_COMPARE_WITH_TIMEOUT(installer.GetGameStatus(), ReadyToPlay, kTimeoutMs);
            // Every package was found again in the launcher's own folder.
            QCOMPARE(verified.first().at(0).toInt(), 0);
            QCOMPARE(m_bed.gameFolderDifferences(1), QStringList());
            break;
        }
        case Repair: {
            // Sets up an installed version 1, then removes one game file so the verification has
            // something to restore.
            QVERIFY(m_bed.unpackPublishedGame(1));
            LauncherConfigurator::instance()->setValue(kCurrentGameVersionKey, QStringLiteral("1"));
            GameInstallerTestAccess::setStatus(installer, ReadyToPlay);
            QVERIFY(QFile::remove(QDir(m_bed.gameDir()).filePath(QStringLiteral("Veyrun.exe"))));
            // The spy exists before VerifyGameFiles runs, so its single expected emission is
            // counted.
            QSignalSpy finished(&installer, &GameInstaller::verifyFinished);
            QCOMPARE(installer.VerifyGameFiles(), Success);
            QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kTimeoutMs);
            QCOMPARE(finished.first().at(0).toInt(), 1);
            QCOMPARE(finished.first().at(1).toInt(), 1);
            QCOMPARE(m_bed.gameFolderDifferences(1), QStringList());
            break;
        }
        case StartUp:
            // The start-up without the configuration server: the clean-up
            // needs no network.
            LauncherStartup(&installer).resumeOffline();
            break;
        }
    }

private slots:
    void initTestCase()
    {
        // The bed must start before any row runs. On failure the publisher's last error becomes
        // the message.
        QVERIFY2(m_bed.start(), qPrintable(m_bed.publisher().lastError()));
        // At least two packages are required because MarkedLeftover uses the first and last names
        // for different leftovers.
        QVERIFY(packageNames().size() >= 2);
    }

    void init()
    {
        // Clears records and injected faults left by the previous row, so each row's failure check
        // sees only its own.
        m_bed.clearRecords();
        m_bed.publisher().service()->faults()->clear();
    }

    void onlyTheLaunchersOwnFilesGo_data()
    {
        QTest::addColumn<Situation>("situation");
        QTest::addColumn<Action>("action");
        QTest::newRow("install, nothing there") << NothingThere << Install;
        QTest::newRow("install into a home folder with a player's temp") << PlayersTempFolder << Install;
        QTest::newRow("install, temp a link to an outside folder") << TempLinksOutside << Install;
        QTest::newRow("resume beside a player's temp") << InterruptedDownloadBesidePlayersTemp << Resume;
        QTest::newRow("repair, a player's repair folder with mods") << PlayersRepairFolder << Repair;
        QTest::newRow("repair, repair a link to an outside folder") << RepairLinksOutside << Repair;
        QTest::newRow("start-up, marked leftovers of a killed clean-up") << MarkedLeftover << StartUp;
        QTest::newRow("start-up, marked leftover holding a player's file") << MarkedLeftoverWithPlayersFile << StartUp;
        QTest::newRow("start-up, unmarked folders named like leftovers") << UnmarkedLeftoverName << StartUp;
        QTest::newRow("start-up, leftover name linking to a marked folder")
            << LeftoverNameLinksToMarkedFolder << StartUp;
    }

    void onlyTheLaunchersOwnFilesGo()
    {
        QFETCH(Situation, situation);
        QFETCH(Action, action);
        // The row's data tag names the installation folder, so each row gets a fresh one.
        const QString dir = m_bed.newInstallDir(QString::fromLatin1(QTest::currentDataTag()));
        // Removed at the end of the row, after its contents have been compared.
        QTemporaryDir outside;
        QVERIFY(outside.isValid());
        Snapshot expected;
        QVERIFY(plant(situation, dir, outside.path(), &expected));
        // Taken after planting and before the launcher runs, so any change made through a link
        // shows up.
        const Snapshot outsideBefore = snapshot(outside.path());

        auto installer = InstallerBed::newInstaller();
        QVERIFY(m_bed.applyServerConfig(*installer));
        act(action, *installer);
        // act may have failed inside a nested QCOMPARE. Comparing folders after such a failure
        // would only add noise.
        if (QTest::currentTestFailed())
            return;

        // The deletion runs in the background; the game folder is the game's.
        QTRY_COMPARE_WITH_TIMEOUT(describe(snapshot(dir, {kGameFolderName})), describe(expected), 30000);
        QVERIFY2(snapshot(dir, {kGameFolderName}) == expected, "a file's content changed");
        QVERIFY2(snapshot(outside.path()) == outsideBefore, "a file outside the installation folder changed");
        // Any failure the launcher reported fails the row, even if the folders look right.
        QVERIFY2(m_bed.failures().isEmpty(), qPrintable(m_bed.failures().value(0).message));
    }

    // Every name the launcher could take is a player's folder: nothing is
    // downloaded anywhere, the player hears of it and can start again.
    void everyFolderNameTaken()
    {
        const QString dir = m_bed.newInstallDir(QStringLiteral("all taken"));
        // Ten folders, each holding a player's file: "temp", "temp.orvane", and "temp.orvane2"
        // through "temp.orvane9".
        QStringList names{QStringLiteral("temp"), QStringLiteral("temp.orvane")};
        for (int i = 2; i <= 9; ++i)
            names << QStringLiteral("temp.orvane%1").arg(i);
        for (const QString &name : qAsConst(names))
            QVERIFY(writeFile(QDir(dir).filePath(name + QStringLiteral("/mine.txt")), name.toUtf8()));
        const Snapshot before = snapshot(dir);
        auto installer = InstallerBed::newInstaller();
        QVERIFY(m_bed.applyServerConfig(*installer));
        GameInstallerTestAccess::setStatus(installer, Downloading);
        // The refusal comes straight from DownloadGame, and the installer stays not installed.
        QCOMPARE(installer->DownloadGame(), CopyFileFailed);
        QCOMPARE(installer->GetGameStatus(), NotInstalled);
        QVERIFY(m_bed.hasFailure(GameDownload, CopyFileFailed));
        // The message is shown exactly once, not once for each folder that was tried.
        QCOMPARE(m_bed.dialogs().count(QStringLiteral("下载遇到未知错误，请重新下载")), 1);
        // Gives any background deletion time to act before the folders are compared.
        QTest::qWait(1000);
        QCOMPARE(describe(snapshot(dir)), describe(before));
        QVERIFY(snapshot(dir) == before);
    }

    // The launcher's download folder is found again at every start, also after
    // the player made a folder of the name it would otherwise take.
    void downloadFolderChosenDeterministically()
    {
        const QString dir = m_bed.newInstallDir(QStringLiteral("choice"));
        const QDir install(dir);
        // With nothing in the way, placeFor answers "temp" itself, as an absolute path.
        QCOMPARE(OwnedFolder::placeFor(dir, "temp"), install.absoluteFilePath("temp"));
        QVERIFY(writeFile(install.filePath("temp/mine.txt"), "x"));
        // Once "temp" holds a player's file, placeFor answers another place.
        const QString own = OwnedFolder::placeFor(dir, "temp");
        QVERIFY(own != install.absoluteFilePath("temp"));
        // Marking the alternative is what lets later calls recognise it as the launcher's.
        QVERIFY(OwnedFolder::prepare(own, {"Veyrun.7z.001"}));
        // The player later makes a folder of the first alternative's name too:
        // the launcher's marked one is still the answer.
        QCOMPARE(OwnedFolder::placeFor(dir, "temp"), own);
        // prepare refuses a folder that already holds a player's file. The next line checks that
        // the folder is left as it was.
        QVERIFY(!OwnedFolder::prepare(install.filePath("temp"), {}));
        QCOMPARE(snapshot(install.filePath("temp")).keys(), QStringList{"mine.txt"});
    }
};

// The tests need no GUI, only an event loop, which the QTRY macros and the background work depend
// on.
QTEST_GUILESS_MAIN(TestInstallerFolders)
#include "tst_installer_folders.moc"
