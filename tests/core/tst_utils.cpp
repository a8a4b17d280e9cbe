/*
 * Exercises the file-system, size-formatting, disk-space and autostart helpers of `Utils` and
 * `Autostart` against real temporary folders and, where a second file system is needed, a tmpfs
 * mount. Each move test records the folder trees with `folderTree` before acting. It then checks
 * that a move either lands whole or leaves source and target exactly as they were. Data-driven
 * cases pair a `_data` slot, which fills the rows, with a slot of the same name that fetches and
 * compares them.
 */
#include "../support/FolderTree.h"
#include "../support/TestFiles.h"
#include "../support/TmpfsMount.h"
#include "platform/Autostart.h"
#include "platform/Platform.h"
#include "platform/Utils.h"

#include <QDirIterator>
#include <QTemporaryDir>

#include <QtTest>

#include <sys/stat.h>

using Orvane::Utils;

namespace {

// Returns the inode number of the path itself, or 0 when `lstat` fails; `lstat` does not follow a
// link, so a link reports its own inode.
ino_t inodeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

} // namespace

// One private slot per behaviour; QtTest runs each `_data` slot first and then its test once per
// row.
class TestUtils : public QObject
{
    Q_OBJECT
private slots:
    // The expected rows show that bytes turn into KB from 1024 on, but KB turn into MB (and MB
    // into GB) only above 1024 of them. So 1048576 stays "1024 KB", while 1049600 (1025 KB)
    // becomes "1.00 MB". KB carry no decimals, MB and GB carry the two asked for, and -1 is
    // printed as plain bytes.
    void formatSize_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("512") << qint64(512) << "512 B";
        QTest::newRow("1023") << qint64(1023) << "1023 B";
        QTest::newRow("1024") << qint64(1024) << "1 KB";
        QTest::newRow("1 MiB is 1024 KB") << qint64(1048576) << "1024 KB";
        QTest::newRow("1025 KB") << qint64(1049600) << "1.00 MB";
        QTest::newRow("1 GiB stays MB") << qint64(1073741824) << "1024.00 MB";
        QTest::newRow("2 GiB") << qint64(2147483648LL) << "2.00 GB";
        QTest::newRow("invalid volume") << qint64(-1) << "-1 B";
    }
    void formatSize()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(Utils::FormatSize(bytes, 2), text);
    }

    // The parent folder of a file path after `.` and `..` are resolved: "/a/b/../c/./f.exe" gives
    // "/a/c", a file at the root gives "/", and an empty path stays empty.
    void getDirPath_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("dots") << "/a/b/../c/./f.exe"
                              << "/a/c";
        QTest::newRow("root file") << "/f"
                                   << "/";
    }
    void getDirPath()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(Utils::GetDirPath(input), expected);
    }

    // Asking for 0 bytes succeeds on an existing volume but still fails on a path that does not
    // exist; the largest qint64 never fits.
    void diskSpace()
    {
        QVERIFY(Utils::IsDiskSpaceEnough(0, QDir::tempPath()));
        QVERIFY(!Utils::IsDiskSpaceEnough(0, "/nonexistent/volume/path"));
        QVERIFY(!Utils::IsDiskSpaceEnough(std::numeric_limits<qint64>::max(), QDir::tempPath()));
    }

    // Hidden files and folders count; a link counts as nothing, whatever it
    // points at, and is never followed.
    void directorySize()
    {
        QTemporaryDir dir;
        QTemporaryDir outside;
        QVERIFY(writeFile(dir.filePath("a"), QByteArray(10, 'a')));
        QVERIFY(writeFile(dir.filePath("sub/b"), QByteArray(20, 'b')));
        QVERIFY(writeFile(dir.filePath("sub/deeper/.hidden"), QByteArray(5, 'c')));
        QVERIFY(writeFile(dir.filePath(".hiddenfolder/d"), QByteArray(7, 'd')));
        QVERIFY(writeFile(outside.filePath("big"), QByteArray(1000, 'x')));
        QVERIFY(QFile::link(outside.filePath("big"), dir.filePath("link to a file")));
        QVERIFY(QFile::link(outside.path(), dir.filePath("sub/link to a folder")));
        // 10 + 20 + 5 + 7 = 42: both hidden entries count, and the 1000-byte file behind the link
        // does not.
        QCOMPARE(Utils::GetDirectorySize(dir.path()), qint64(42));
        // A folder that does not exist measures 0, not an error.
        QCOMPARE(Utils::GetDirectorySize(dir.filePath("nothing")), qint64(0));
        const Utils::DirectoryScan scan = Utils::ScanDirectory(dir.path(), 4096);
        QCOMPARE(scan.files, 4);
        QCOMPARE(scan.folders, 4);
        // Eight entries (4 files, 4 folders), each smaller than one 4096-byte block, take one
        // block apiece: 8 × 4096 = 32768.
        QCOMPARE(scan.footprint, qint64(8 * 4096));
        // Links are reported by their paths relative to the scanned folder, in no fixed order,
        // hence the comparison as sets.
        QCOMPARE(QSet<QString>(scan.links.cbegin(), scan.links.cend()),
                 QSet<QString>({"link to a file", "sub/link to a folder"}));
    }

    // Same file system: one rename. Hidden files and folders go along, and a
    // destination that already exists (even empty) is refused with nothing
    // moved.
    void moveDirectory_data()
    {
        QTest::addColumn<QStringList>("sourceFiles");
        QTest::addColumn<QStringList>("existingTargetFiles");
        QTest::addColumn<bool>("targetFolderExists");
        QTest::addColumn<bool>("result");
        const QStringList tree{"a.txt", ".hidden", "d1/b.txt", "d1/d2/c.txt", ".cache/.deeper/e"};
        QTest::newRow("two nested levels, hidden entries") << tree << QStringList{} << false << true;
        QTest::newRow("file already at target")
            << QStringList{"a.txt", "b.txt"} << QStringList{"a.txt"} << true << false;
        QTest::newRow("target folder exists, empty") << QStringList{"a.txt"} << QStringList{} << true << false;
        QTest::newRow("empty source") << QStringList{} << QStringList{} << false << true;
    }
    void moveDirectory()
    {
        QFETCH(QStringList, sourceFiles);
        QFETCH(QStringList, existingTargetFiles);
        QFETCH(bool, targetFolderExists);
        QFETCH(bool, result);
        QTemporaryDir dir;
        const QString src = dir.filePath("src");
        // The parent "new" does not exist beforehand, so a successful move has to create the
        // missing folders above the destination.
        const QString dst = dir.filePath("new/place");
        QDir().mkpath(src);
        for (const QString &f : sourceFiles)
            QVERIFY(writeFile(src + "/" + f, "from source " + f.toUtf8()));
        if (targetFolderExists)
            QDir().mkpath(dst);
        for (const QString &f : existingTargetFiles)
            QVERIFY(writeFile(dst + "/" + f, "already there"));
        const QMap<QString, QByteArray> before = folderTree(src);
        const QMap<QString, QByteArray> targetBefore = folderTree(dst);
        // No first file means no inode to compare, and 0 (also `inodeOf`'s failure value) switches
        // the check off below.
        const ino_t inode = sourceFiles.isEmpty() ? 0 : inodeOf(src + "/" + sourceFiles.first());

        QCOMPARE(Utils::MoveDirectory(src, dst), result);
        if (result) {
            QVERIFY(!QFileInfo::exists(src));
            QCOMPARE(folderTree(dst), before);
            // A rename: the very same files, not copies.
            if (inode)
                QCOMPARE(inodeOf(dst + "/" + sourceFiles.first()), inode);
        } else {
            // On refusal both trees must be byte-for-byte unchanged, including the target's
            // pre-existing "already there" file.
            QCOMPARE(folderTree(src), before);
            QCOMPARE(folderTree(dst), targetBefore);
        }
        // No working copy left beside it.
        QCOMPARE(QDir(dir.filePath("new")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"place"});
    }

    void moveMissingSourceFails()
    {
        QTemporaryDir dir;
        // A missing source fails without creating the destination as a side effect.
        QVERIFY(!Utils::MoveDirectory(dir.filePath("missing"), dir.filePath("x")));
        QVERIFY(!QFileInfo::exists(dir.filePath("x")));
    }

    // Another file system: copied (hidden entries and permissions too),
    // renamed into place, and only then the source removed.
    void moveDirectoryAcrossFileSystems()
    {
        // 8 MB of tmpfs is a different file system from the temporary folder, so a plain rename
        // cannot work and a copy is forced.
        TmpfsMount mount("8m");
        TMPFS_MOUNT_OR_SKIP(mount);
        QTemporaryDir dir;
        const QString src = dir.filePath("Tessel");
        QVERIFY(writeFile(src + "/game.bin", QByteArray(300000, 'g')));
        QVERIFY(writeFile(src + "/.hidden", "hidden"));
        QVERIFY(writeFile(src + "/.hiddenfolder/inside", "inside"));
        QVERIFY(writeFile(src + "/data/deep/x", "x"));
        QDir().mkpath(src + "/empty");
        // Owner read, write and execute only; `isExecutable` on the copy below proves the
        // permissions travelled.
        QVERIFY(QFile::setPermissions(src + "/game.bin", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QMap<QString, QByteArray> before = folderTree(src);
        const QString dst = mount.filePath("games/Tessel");
        QString error;
        QVERIFY2(Utils::MoveDirectory(src, dst, &error), qPrintable(error));
        QCOMPARE(folderTree(dst), before);
        QVERIFY(QFileInfo(dst + "/empty").isDir());
        QVERIFY(QFileInfo(dst + "/game.bin").isExecutable());
        QVERIFY(!QFileInfo::exists(src));
        // Nothing else left beside either of them.
        QCOMPARE(QDir(mount.filePath("games")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{"Tessel"});
        // The source's parent temporary folder must be empty afterwards: the source is gone and no
        // partial copy remains next to it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{});
    }

    // A link inside: renamed along as a link on one file system; across file
    // systems the move is refused before anything is made, so that neither
    // the files it points at are copied nor, with the source, deleted.
    void moveDirectoryWithALink()
    {
        TmpfsMount mount("8m");
        TMPFS_MOUNT_OR_SKIP(mount);
        QTemporaryDir dir;
        QTemporaryDir outside;
        QVERIFY(writeFile(outside.filePath("players/save"), "precious"));
        const QString src = dir.filePath("Tessel");
        QVERIFY(writeFile(src + "/game.bin", "game"));
        QVERIFY(QFile::link(outside.filePath("players"), src + "/saves"));
        const QMap<QString, QByteArray> before = folderTree(src);

        QString error;
        // Across file systems the link makes the whole move fail; the error text must name the
        // link and the mount must stay empty.
        QVERIFY(!Utils::MoveDirectory(src, mount.filePath("Tessel"), &error));
        QVERIFY2(error.contains("link"), qPrintable(error));
        QCOMPARE(folderTree(src), before);
        QCOMPARE(QDir(mount.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{});
        QCOMPARE(readFile(outside.filePath("players/save")), QByteArray("precious"));

        const QString sameFs = dir.filePath("elsewhere/Tessel");
        // On the same file system the same source moves fine, and the link arrives still pointing
        // at the same target.
        QVERIFY(Utils::MoveDirectory(src, sameFs));
        QCOMPARE(QFileInfo(sameFs + "/saves").symLinkTarget(), outside.filePath("players"));
        QVERIFY(QFileInfo(sameFs + "/saves").isSymLink());
        QCOMPARE(readFile(outside.filePath("players/save")), QByteArray("precious"));
        // The link target was neither copied into nor removed from the outside folder.
        QCOMPARE(QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"players"});
    }

    // A target that runs out of space halfway: the copies made are removed,
    // the source stays whole.
    void moveDirectoryOntoAFullDisk()
    {
        // 1 MB of tmpfs against four 400000-byte parts (1600000 bytes): the copy runs out of space
        // partway through.
        TmpfsMount mount("1m");
        TMPFS_MOUNT_OR_SKIP(mount);
        QTemporaryDir dir;
        const QString src = dir.filePath("Tessel");
        for (int i = 0; i < 4; ++i)
            QVERIFY(writeFile(src + QString("/part%1").arg(i), QByteArray(400000, char('a' + i))));
        const QMap<QString, QByteArray> before = folderTree(src);
        QString error;
        QVERIFY(!Utils::MoveDirectory(src, mount.filePath("Tessel"), &error));
        // The error carries the system's out-of-space text through to the caller.
        QVERIFY2(error.contains("No space left"), qPrintable(error));
        QCOMPARE(folderTree(src), before);
        QCOMPARE(QDir(mount.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{});
    }

    // Removing a tree removes a link inside it, never what it points at.
    void removeDirectoryLeavesLinkTargets()
    {
        QTemporaryDir dir;
        QTemporaryDir outside;
        QVERIFY(writeFile(outside.filePath("keep/file"), "keep"));
        QVERIFY(writeFile(dir.filePath("tree/own"), "own"));
        QVERIFY(QFile::link(outside.filePath("keep"), dir.filePath("tree/link")));
        QVERIFY(QFile::link(outside.filePath("keep/file"), dir.filePath("tree/filelink")));
        // The tree holds a link to a folder and a link to a file; both links go and both targets
        // stay.
        QVERIFY(Utils::RemoveDirectory(dir.filePath("tree")));
        QVERIFY(!QFileInfo::exists(dir.filePath("tree")));
        QCOMPARE(readFile(outside.filePath("keep/file")), QByteArray("keep"));
    }

    void autoStartEntry()
    {
        QTemporaryDir config;
        // Redirects the autostart folder into the temporary folder so the test never writes to the
        // user's real configuration.
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        const QString app = "/opt/Orvane Games/OrvaneLauncher";
        Utils::SetAutoStart(app, true);
        const QString entry = config.path() + "/autostart/OrvaneLauncher.desktop";
        QCOMPARE(Orvane::Autostart::entryPath("OrvaneLauncher"), entry);
        const QByteArray text = readFile(entry);
        // The program path contains a space, so it has to appear as one quoted Exec argument.
        QVERIFY2(text.contains("Exec=\"/opt/Orvane Games/OrvaneLauncher\"\n"), text.constData());
        QVERIFY(text.startsWith("[Desktop Entry]\n"));
        Utils::SetAutoStart(app, false);
        // Switching autostart off leaves the entry in place but truncates it to zero bytes rather
        // than deleting it.
        QVERIFY(QFile::exists(entry));
        QCOMPARE(QFileInfo(entry).size(), qint64(0));
    }

    // Desktop Entry Exec rules: the path is one quoted argument; inside the
    // quotes `"`, "`", "$" and "\" take a backslash, "%" is doubled (field
    // codes), and then the value's own string escapes double every backslash.
    void desktopExecValue_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << "/opt/veyrun/OrvaneLauncher"
                               << "\"/opt/veyrun/OrvaneLauncher\"";
        QTest::newRow("reserved characters only quoted") << "/opt/a b;c&d'e*f?g#h(i)j<k>l|m~n=/L"
                                                         << "\"/opt/a b;c&d'e*f?g#h(i)j<k>l|m~n=/L\"";
        QTest::newRow("percent doubled") << "/opt/100%/L"
                                         << "\"/opt/100%%/L\"";
        QTest::newRow("field code look-alike") << "/opt/%f/L"
                                               << "\"/opt/%%f/L\"";
        QTest::newRow("dollar") << "/opt/$HOME/L"
                                << "\"/opt/\\\\$HOME/L\"";
        QTest::newRow("backtick") << "/opt/`id`/L"
                                  << "\"/opt/\\\\`id\\\\`/L\"";
        QTest::newRow("double quote") << "/opt/a\"b/L"
                                      << "\"/opt/a\\\\\"b/L\"";
        QTest::newRow("backslash") << "/opt/a\\b/L"
                                   << "\"/opt/a\\\\\\\\b/L\"";
        QTest::newRow("newline and tab") << "/opt/a\nb\tc/L"
                                         << "\"/opt/a\\nb\\tc/L\"";
        QTest::newRow("everything at once") << "/o p/$%`\"\\"
                                            << "\"/o p/\\\\$%%\\\\`\\\\\"\\\\\\\\\"";
    }

    // Example trace for "$": inside the quotes it becomes `\$`, then the string escape doubles the
    // backslash to `\\$`, written `\\\\$` in C++ source. A newline needs no quoting, so only the
    // string escape turns it into `\n`.
    void desktopExecValue()
    {
        QFETCH(QString, program);
        QFETCH(QString, value);
        QCOMPARE(Orvane::Autostart::desktopExecValue(program), value);
    }

    // The name "7z" comes back unchanged on this platform.
    void executableNames() { QCOMPARE(Orvane::Platform::executableName("7z"), QString("7z")); }
};

// Runs the tests with a core application only, without a GUI.
QTEST_GUILESS_MAIN(TestUtils)
#include "tst_utils.moc"
