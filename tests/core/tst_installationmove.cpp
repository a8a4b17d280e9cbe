// Moving the game installation to another folder with real files: a rename
// on one file system, a copy onto a real small one (tmpfs), and every way it
// can be refused or fail leaving the game whole in one place.
#include "../support/FolderTree.h"
#include "../support/TestFiles.h"
#include "../support/TmpfsMount.h"
#include "installer/InstallationMove.h"
#include "platform/Utils.h"

#include <QDirIterator>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <QtTest>

#include <sys/stat.h>

using Orvane::InstallationMove;
using Orvane::Utils;

namespace {

// Lists every entry name, hidden and system ones included. It sorts case-sensitively so
// comparisons with literal lists do not depend on directory order: "Tessel" sorts before
// "notes.txt" and "temp".
QStringList entries(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// Uses lstat, so a link's own inode is returned, not its target's; 0 means lstat failed. A rename
// within one file system keeps the inode, which the same-file-system test relies on.
ino_t inodeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Only these folders are moved. The launcher file beside them is not listed, so tests expect it to
// stay in the old folder.
const QStringList kFolders{"Tessel", "temp"};

} // namespace

class TestInstallationMove : public QObject
{
    Q_OBJECT

    struct Run
    {
        // Defaults stand for a move that never started or never finished within 60 s: outcome
        // Failed, no commit, no progress.
        InstallationMove::Outcome outcome = InstallationMove::Failed;
        QString message;
        // Counts calls of the commit callback. Tests expect exactly 1 after a successful move and
        // 0 after any refusal or failure.
        int commits = 0;
        QList<QPair<qint64, qint64>> progress;
    };

    // Starts the move, waits for its end and records what was told.
    static Run move(const QString &from, const QString &to, const QStringList &names = kFolders,
                    std::function<void()> atCommit = {}, std::function<void(qint64)> onProgress = {})
    {
        Run run;
        InstallationMove mover;
        QSignalSpy finished(&mover, &InstallationMove::finished);
        // With a direct connection the handler runs in the emitting thread at emit time. A
        // callback that fills the disk therefore acts before the copy goes on, instead of being
        // queued to the test's event loop.
        QObject::connect(
            &mover, &InstallationMove::progress, &mover,
            [&run, onProgress](qint64 done, qint64 total) {
                run.progress.append({done, total});
                if (onProgress)
                    onProgress(done);
            },
            Qt::DirectConnection);
        const bool started = mover.start(from, to, names, [&run, atCommit] {
            ++run.commits;
            if (atCommit)
                atCommit();
        });
        // If start refuses or finished never comes, run keeps its Failed defaults.
        if (!started || !finished.wait(60000))
            return run;
        // The finished signal carries the outcome first and the player's message second.
        run.outcome = finished.first().at(0).value<InstallationMove::Outcome>();
        run.message = finished.first().at(1).toString();
        return run;
    }

    // A game folder with hidden entries, a package folder and a file of the
    // launcher's own beside them.
    static void makeInstallation(const QString &dir, int bigFiles = 2)
    {
        // Each big file is 1 MiB of one letter; the default of 2 makes 2 MiB of game data.
        for (int i = 0; i < bigFiles; ++i)
            QVERIFY(writeFile(dir + QString("/Tessel/data/part%1.pak").arg(i), QByteArray(1 << 20, char('a' + i))));
        QVERIFY(writeFile(dir + "/Tessel/game.bin", "game"));
        QVERIFY(writeFile(dir + "/Tessel/.hidden", "hidden file"));
        QVERIFY(writeFile(dir + "/Tessel/.hiddenfolder/settings.ini", "hidden folder"));
        QVERIFY(writeFile(dir + "/temp/pack.7z.001", "package"));
        QVERIFY(writeFile(dir + "/OrvaneLauncher", "launcher"));
    }

private slots:
    // One file system: renamed (the same files, a link inside still a link
    // to where it pointed), the configuration switched once, everything else
    // of both folders untouched.
    void sameFileSystemRenames()
    {
        QTemporaryDir dir;
        QTemporaryDir outside;
        const QString from = dir.filePath("old");
        const QString to = dir.filePath("new place");
        makeInstallation(from);
        QVERIFY(writeFile(outside.filePath("saves/one"), "save"));
        // A link inside the game folder pointing outside it.
        QVERIFY(QFile::link(outside.filePath("saves"), from + "/Tessel/saves"));
        // The target already holds a file of the player's, which the move must leave in place.
        QVERIFY(writeFile(to + "/notes.txt", "the player's"));
        const QMap<QString, QByteArray> game = folderTree(from + "/Tessel");
        const ino_t inode = inodeOf(from + "/Tessel/data/part0.pak");

        bool wholeAtCommit = false;
        // The check runs inside the commit callback, so it proves the whole game already sits at
        // the target when the configuration is switched.
        const Run run = move(from, to, kFolders, [&] { wholeAtCommit = folderTree(to + "/Tessel") == game; });
        QCOMPARE(run.outcome, InstallationMove::Moved);
        QCOMPARE(run.message, QString());
        QCOMPARE(run.commits, 1);
        QVERIFY(wholeAtCommit);
        // The same inode shows the file was renamed, not copied.
        QCOMPARE(inodeOf(to + "/Tessel/data/part0.pak"), inode);
        QVERIFY(QFileInfo(to + "/Tessel/saves").isSymLink());
        QCOMPARE(readFile(outside.filePath("saves/one")), QByteArray("save"));
        QCOMPARE(entries(from), QStringList{"OrvaneLauncher"});
        QCOMPARE(entries(to), (QStringList{"Tessel", "notes.txt", "temp"}));
        QCOMPARE(readFile(to + "/notes.txt"), QByteArray("the player's"));
        // A rename reports no progress; only copies do.
        QVERIFY(run.progress.isEmpty());
        QVERIFY(!InstallationMove::anyRunning());
    }

    // Another file system: copied whole (hidden entries, permissions) before
    // the configuration switches, the old folders gone only afterwards.
    void acrossFileSystemsCopies()
    {
        // A separate mount is a different file system, so the move has to copy.
        TmpfsMount mount("16m");
        TMPFS_MOUNT_OR_SKIP(mount);
        QTemporaryDir dir;
        const QString from = dir.filePath("old");
        makeInstallation(from);
        // Owner execute is set here so the copy can be shown to keep permissions.
        QVERIFY(
            QFile::setPermissions(from + "/Tessel/game.bin", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QMap<QString, QByteArray> game = folderTree(from + "/Tessel");
        const QMap<QString, QByteArray> packages = folderTree(from + "/temp");
        const QString to = mount.filePath("games");

        bool wholeAtCommit = false;
        const Run run = move(from, to, kFolders, [&] {
            wholeAtCommit = folderTree(to + "/Tessel") == game && folderTree(to + "/temp") == packages;
        });
        QCOMPARE(run.outcome, InstallationMove::Moved);
        QCOMPARE(run.commits, 1);
        QVERIFY(wholeAtCommit);
        QCOMPARE(folderTree(to + "/Tessel"), game);
        QVERIFY(QFileInfo(to + "/Tessel/game.bin").isExecutable());
        QCOMPARE(entries(to), (QStringList{"Tessel", "temp"}));
        QCOMPARE(entries(from), QStringList{"OrvaneLauncher"});
        QVERIFY(!run.progress.isEmpty());
        // 2 MiB of parts plus "game" (4), "hidden file" (11), "hidden folder" (13) and "package"
        // (7) is 2097187 bytes. The launcher file is not counted because it is not in kFolders.
        const qint64 bytes = 2 * (1 << 20) + 4 + 11 + 13 + 7;
        QCOMPARE(run.progress.last(), qMakePair(bytes, bytes));
    }

    // The target fills while the game is copied: the copies the move made
    // are removed, the source stays whole, the configuration is not switched.
    void targetFillsHalfway()
    {
        TmpfsMount mount("8m");
        TMPFS_MOUNT_OR_SKIP(mount);
        QTemporaryDir dir;
        const QString from = dir.filePath("old");
        // About 4 MiB of data fits in 8 MiB, so the space check passes and only the mid-copy fill
        // makes it fail.
        makeInstallation(from, 4);
        const QMap<QString, QByteArray> before = folderTree(from);
        bool filled = false;
        // On the worker thread, between two pieces of the copy.
        const Run run = move(from, mount.path(), kFolders, {}, [&](qint64) {
            // Fills once, at the first progress report, and remembers whether filling worked.
            if (!filled)
                filled = mount.fill();
        });
        QVERIFY(filled);
        QCOMPARE(run.outcome, InstallationMove::Failed);
        QVERIFY2(run.message.startsWith("迁移游戏失败，游戏仍在原来的位置。"), qPrintable(run.message));
        QVERIFY2(run.message.contains("No space left on device"), qPrintable(run.message));
        QCOMPARE(run.commits, 0);
        QCOMPARE(folderTree(from), before);
        // Only the filler remains, so every partial copy was removed.
        QCOMPARE(entries(mount.path()), QStringList{"filler"});
        QVERIFY(!InstallationMove::anyRunning());
    }

    // A second folder that fills the disk undoes the first, already placed.
    void secondFolderFailsFirstUndone()
    {
        TmpfsMount mount("8m");
        TMPFS_MOUNT_OR_SKIP(mount);
        QTemporaryDir dir;
        const QString from = dir.filePath("old");
        // 1 MiB of game data plus a 3 MiB package still fits in 8 MiB before the fill.
        makeInstallation(from, 1);
        QVERIFY(writeFile(from + "/temp/pack.7z.002", QByteArray(3 << 20, 'p')));
        const QMap<QString, QByteArray> before = folderTree(from);
        bool filled = false;
        const Run run = move(from, mount.path(), kFolders, {}, [&](qint64) {
            // The disk is filled only once the game folder exists at the target, so the failure
            // strikes while the package folder is being copied.
            if (!filled && QFileInfo::exists(mount.filePath("Tessel")))
                filled = mount.fill();
        });
        QVERIFY(filled);
        QCOMPARE(run.outcome, InstallationMove::Failed);
        QCOMPARE(folderTree(from), before);
        QCOMPARE(entries(mount.path()), QStringList{"filler"});
    }

    // Refused before anything moves, the player told why.
    void refusedBeforeAnythingMoves_data()
    {
        // "setup" picks the obstacle built below; "message" is the exact text the player must get.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("message");
        QTest::newRow("target holds a file named like the game folder")
            << "file Tessel"
            << "所选位置已有“Tessel”，为免覆盖其中的文件，请重新选择安装位置";
        QTest::newRow("target holds a game folder of its own")
            << "folder Tessel"
            << "所选位置已有“Tessel”，为免覆盖其中的文件，请重新选择安装位置";
        QTest::newRow("only the package folder is taken")
            << "folder temp"
            << "所选位置已有“temp”，为免覆盖其中的文件，请重新选择安装位置";
        QTest::newRow("a dangling link named like the game folder")
            << "link Tessel"
            << "所选位置已有“Tessel”，为免覆盖其中的文件，请重新选择安装位置";
        QTest::newRow("target inside the game folder") << "inside"
                                                       << "不能迁移到游戏文件夹之内，请重新选择安装位置";
        QTest::newRow("the game folder is a link") << "source link"
                                                   << "原位置的“Tessel”不是文件夹，无法迁移";
    }
    void refusedBeforeAnythingMoves()
    {
        QFETCH(QString, setup);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QTemporaryDir outside;
        QString from = dir.filePath("old");
        QString to = dir.filePath("new");
        makeInstallation(from);
        // The target exists and is empty unless a setup below adds something.
        QDir().mkpath(to);
        if (setup == "file Tessel") {
            QVERIFY(writeFile(to + "/Tessel", "the player's"));
        } else if (setup == "folder Tessel") {
            QVERIFY(writeFile(to + "/Tessel/game.bin", "the player's"));
        } else if (setup == "folder temp") {
            QDir().mkpath(to + "/temp");
        } else if (setup == "link Tessel") {
            // A dangling link still occupies the name, even though the file it names does not
            // exist.
            QVERIFY(QFile::link(dir.filePath("gone"), to + "/Tessel"));
        } else if (setup == "inside") {
            to = from + "/Tessel/data/sub";
        } else if (setup == "source link") {
            // The real game folder is moved outside and a link takes its place, so the source game
            // folder is a link.
            QVERIFY(QDir(outside.path()).rename(from + "/Tessel", outside.filePath("Tessel")));
            QVERIFY(QFile::link(outside.filePath("Tessel"), from + "/Tessel"));
        }
        // Snapshots of source, target and the outside folder; all three must be unchanged after
        // the refusal.
        const QMap<QString, QByteArray> source = folderTree(from);
        const QMap<QString, QByteArray> target = folderTree(to);
        const QMap<QString, QByteArray> linked = folderTree(outside.path());

        const Run run = move(from, to);
        QCOMPARE(run.outcome, InstallationMove::Refused);
        QCOMPARE(run.message, message);
        QCOMPARE(run.commits, 0);
        QCOMPARE(folderTree(from), source);
        QCOMPARE(folderTree(to), target);
        QCOMPARE(folderTree(outside.path()), linked);
    }

    // A link inside cannot be copied to another file system without
    // following it: refused, the linked files neither copied nor touched.
    void linkInsideNotFollowedAcrossFileSystems()
    {
        TmpfsMount mount("16m");
        TMPFS_MOUNT_OR_SKIP(mount);
        QTemporaryDir dir;
        QTemporaryDir outside;
        const QString from = dir.filePath("old");
        makeInstallation(from);
        QVERIFY(writeFile(outside.filePath("saves/one"), "save"));
        QVERIFY(QFile::link(outside.filePath("saves"), from + "/Tessel/saves"));
        const QMap<QString, QByteArray> before = folderTree(from);
        const Run run = move(from, mount.path());
        QCOMPARE(run.outcome, InstallationMove::Refused);
        QCOMPARE(run.message, QString("“Tessel”中有链接或特殊文件，无法迁移到其他磁盘"));
        QCOMPARE(folderTree(from), before);
        QCOMPARE(entries(mount.path()), QStringList{});
        // The linked folder still holds only its own folder and file; folderTree records a folder
        // as "<folder>".
        QCOMPARE(folderTree(outside.path()), (QMap<QString, QByteArray>{{"saves", "<folder>"}, {"saves/one", "save"}}));
    }

    // The space check counts what is there, hidden files too, in the
    // target's blocks; the player is told what is needed and what is free.
    void tooSmallTargetRefused()
    {
        // A 1 MiB disk against over 3 MiB of data forces the space refusal.
        TmpfsMount mount("1m");
        TMPFS_MOUNT_OR_SKIP(mount);
        QTemporaryDir dir;
        const QString from = dir.filePath("old");
        QVERIFY(writeFile(from + "/Tessel/big.pak", QByteArray(3 << 20, 'b')));
        QVERIFY(writeFile(from + "/Tessel/.hidden", QByteArray(4096, 'h')));
        const QMap<QString, QByteArray> before = folderTree(from);
        // Free space is read before the move; the expected message shows it with 2 decimals.
        const qint64 free = QStorageInfo(mount.path()).bytesAvailable();
        // 3 MiB, 4 KiB and the folder's own block: 3080 KiB.
        QCOMPARE(Utils::FormatSize((3 << 20) + 4096 + 4096, 2), QString("3.01 MB"));
        const Run run = move(from, mount.path());
        QCOMPARE(run.outcome, InstallationMove::NoSpace);
        QCOMPARE(run.message, QString("空间不足，迁移游戏需要 3.01 MB，所选位置只剩 %1，请重新选择安装位置")
                                  .arg(Utils::FormatSize(free, 2)));
        QCOMPARE(run.commits, 0);
        QCOMPARE(folderTree(from), before);
        // Refusing for lack of space creates nothing on the target.
        QCOMPARE(entries(mount.path()), QStringList{});
    }

    // One move at a time; while it runs, anyone may ask.
    void secondMoveRefusedWhileRunning()
    {
        TmpfsMount mount("16m");
        TMPFS_MOUNT_OR_SKIP(mount);
        QTemporaryDir dir;
        const QString from = dir.filePath("old");
        makeInstallation(from);
        InstallationMove mover;
        QSignalSpy finished(&mover, &InstallationMove::finished);
        // start returns while the move still runs, so the state can be queried straight away.
        QVERIFY(mover.start(from, mount.path(), kFolders, {}));
        QVERIFY(mover.isRunning());
        QVERIFY(InstallationMove::anyRunning());
        // A second start on the same mover is refused; the folder it names is never created, and
        // finished is emitted only once.
        QVERIFY(!mover.start(from, dir.filePath("elsewhere"), kFolders, {}));
        QVERIFY(finished.wait(60000));
        QCOMPARE(finished.count(), 1);
        QVERIFY(!InstallationMove::anyRunning());
        QVERIFY(!QFileInfo::exists(dir.filePath("elsewhere")));
        QCOMPARE(entries(mount.path()), (QStringList{"Tessel", "temp"}));
    }

    // The launcher closes before the configuration could be switched: the
    // move is undone, so that the configuration and the game agree.
    void closedBeforeTheSwitchUndone()
    {
        TmpfsMount mount("16m");
        TMPFS_MOUNT_OR_SKIP(mount);
        QTemporaryDir dir;
        const QString from = dir.filePath("old");
        makeInstallation(from);
        const QMap<QString, QByteArray> before = folderTree(from);
        int commits = 0;
        {
            // The mover is destroyed right after start, before any event loop runs, so the commit
            // callback is never reached.
            InstallationMove mover;
            QVERIFY(mover.start(from, mount.path(), kFolders, [&] { ++commits; }));
        }
        // No commit, an intact source and an empty target together show the destructor undid what
        // it had copied.
        QCOMPARE(commits, 0);
        QCOMPARE(folderTree(from), before);
        QCOMPARE(entries(mount.path()), QStringList{});
        QVERIFY(!InstallationMove::anyRunning());
    }
};

QTEST_GUILESS_MAIN(TestInstallationMove)
#include "tst_installationmove.moc"
