// A launcher update killed halfway through its copy (a real replacement in a child
// process, ended by SIGKILL at a chosen step) and the routine the launcher runs at
// start: the folder the player starts is the old launcher or the new one, never a mix.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include "../support/FolderTree.h"
#include "../support/LauncherSandbox.h"
#include "../support/TestFiles.h"
#include "LauncherReplacer.h"

namespace {

const QByteArray kUserConfiguration = "user configuration, never replaced\n";
const QByteArray kOutsideArchiver = "#!/bin/sh\necho the player's archiver\n";

bool writeProgram(const QString &path, const QByteArray &content)
{
    return writeFile(path, content) && QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
}

// Every entry with its content, links by their target, programs marked; only the
// given top-level names (or all when empty).
QMap<QString, QByteArray> snapshot(const QString &dir, const QStringList &only = {})
{
    QMap<QString, QByteArray> entries = folderTree(dir, ProgramMarks::On);
    if (only.isEmpty())
        return entries;
    for (auto it = entries.begin(); it != entries.end();) {
        if (only.contains(it.key().section(QLatin1Char('/'), 0, 0)))
            ++it;
        else
            it = entries.erase(it);
    }
    return entries;
}

QStringList updaterLeftovers(const QString &dir)
{
    return QDir(dir).entryList({QStringLiteral("SelfUpdater_temp.*")},
                               QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

bool isStopped(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const int close = line.lastIndexOf(')');
    return close > 0 && line.mid(close + 2, 1) == "T";
}

} // namespace

class TestLauncherRecovery : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void killedCopyIsUndoneAtStart_data();
    void killedCopyIsUndoneAtStart();
    void finishedUpdateIsNeverUndone();
    void runningUpdaterIsLeftAlone();
    void realLauncherUndoesKilledUpdate();
    void hostilePackageChangesNothing_data();
    void hostilePackageChangesNothing();

private:
    // The installed launcher (old) and the package (new) in launcherDir and m_package.
    void prepare(const QString &launcherDir);
    // The replacement in a child process, ended at step/entry; returns its pid.
    qint64 runChild(const QString &launcherDir, const QString &step, const QString &entry, const QString &ending,
                    QProcess *child);

    std::unique_ptr<QTemporaryDir> m_root;
    QString m_launcherDir;
    QString m_package;
    QString m_outside;
};

void TestLauncherRecovery::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    m_launcherDir = m_root->filePath(QStringLiteral("Orvane Launcher"));
    m_package = m_root->filePath(QStringLiteral("package"));
    m_outside = m_root->filePath(QStringLiteral("outside"));
    prepare(m_launcherDir);
}

void TestLauncherRecovery::cleanup()
{
    m_root.reset();
}

void TestLauncherRecovery::prepare(const QString &launcherDir)
{
    // Old: a program, its version, the player's configuration, a folder with a file,
    // the archiver as a link to a file outside the folder.
    if (!QFileInfo::exists(launcherDir + QStringLiteral("/OrvaneLauncher")))
        QVERIFY(writeProgram(launcherDir + QStringLiteral("/OrvaneLauncher"), "old launcher\n"));
    QVERIFY(writeFile(launcherDir + QStringLiteral("/version.txt"), "6\n"));
    QVERIFY(writeFile(launcherDir + QStringLiteral("/configure.dll"), kUserConfiguration));
    QVERIFY(writeFile(launcherDir + QStringLiteral("/plugins/readme.txt"), "plugins of 6\n"));
    QVERIFY(writeProgram(m_outside + QStringLiteral("/7z"), kOutsideArchiver));
    QVERIFY(QFile::link(m_outside + QStringLiteral("/7z"), launcherDir + QStringLiteral("/7z")));
    // New: its own archiver where the old one is a link, a new launcher, a new folder.
    QVERIFY(writeProgram(m_package + QStringLiteral("/7z"), "#!/bin/sh\necho archiver of 7\n"));
    QVERIFY(writeProgram(m_package + QStringLiteral("/OrvaneLauncher"), "new launcher\n"));
    QVERIFY(writeFile(m_package + QStringLiteral("/version.txt"), "7\n"));
    QVERIFY(writeFile(m_package + QStringLiteral("/plugins/readme.txt"), "plugins of 7\n"));
    QVERIFY(writeFile(m_package + QStringLiteral("/plugins/deep/helper.txt"), "helper of 7\n"));
    QVERIFY(writeFile(m_package + QStringLiteral("/zz-data.bin"), QByteArray(64 * 1024, 'z')));
}

qint64 TestLauncherRecovery::runChild(const QString &launcherDir, const QString &step, const QString &entry,
                                      const QString &ending, QProcess *child)
{
    child->setProcessChannelMode(QProcess::ForwardedChannels);
    child->start(QStringLiteral(ORVANE_REPLACER_CHILD), {m_package, launcherDir, step, entry, ending});
    if (!child->waitForStarted(30000))
        return -1;
    return child->processId();
}

void TestLauncherRecovery::killedCopyIsUndoneAtStart_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("entry");
    // The new archiver is in place, the old launcher still there.
    QTest::newRow("before the launcher program") << "before"
                                                 << "OrvaneLauncher";
    // No launcher program at all: the old one is aside, the new one not yet in place.
    QTest::newRow("launcher program moved aside") << "aside"
                                                  << "OrvaneLauncher";
    QTest::newRow("inside a new folder") << "before"
                                         << "plugins/deep/helper.txt";
    // Every file is new, but the update never said it was done.
    QTest::newRow("before the commit") << "commit"
                                       << "-";
}

void TestLauncherRecovery::killedCopyIsUndoneAtStart()
{
    QFETCH(QString, step);
    QFETCH(QString, entry);
    const QMap<QString, QByteArray> original = snapshot(m_launcherDir);
    const QMap<QString, QByteArray> outside = snapshot(m_outside);
    QProcess child;
    QVERIFY(runChild(m_launcherDir, step, entry, QStringLiteral("kill"), &child) > 0);
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    // The kill left the folder mixed: something of the update is in place.
    const QStringList launcherEntries = QDir(m_launcherDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot) +
                                        QStringList{QStringLiteral("7z"), QStringLiteral("zz-data.bin")};
    QVERIFY(snapshot(m_launcherDir,
                     launcherEntries.filter(QRegularExpression(QStringLiteral("^(?!SelfUpdater_temp)")))) != original);
    QVERIFY(!updaterLeftovers(m_launcherDir).isEmpty());

    QCOMPARE(LauncherReplacer::restoreInterruptedUpdates(m_launcherDir), LauncherReplacer::Recovery::Restored);
    QCOMPARE(snapshot(m_launcherDir), original);
    QCOMPARE(snapshot(m_outside), outside);
    QCOMPARE(updaterLeftovers(m_launcherDir), QStringList());
    // Once is enough: a second start finds nothing.
    QCOMPARE(LauncherReplacer::restoreInterruptedUpdates(m_launcherDir), LauncherReplacer::Recovery::NothingFound);
}

// Killed after the update was marked done, while its leftovers were being removed:
// the new launcher stays, only the leftovers go.
void TestLauncherRecovery::finishedUpdateIsNeverUndone()
{
    const QMap<QString, QByteArray> outside = snapshot(m_outside);
    QProcess child;
    QVERIFY(runChild(m_launcherDir, QStringLiteral("committed"), QStringLiteral("-"), QStringLiteral("kill"), &child) >
            0);
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QVERIFY(!updaterLeftovers(m_launcherDir).isEmpty());

    LauncherReplacer::restoreInterruptedUpdates(m_launcherDir);
    QCOMPARE(updaterLeftovers(m_launcherDir), QStringList());
    QMap<QString, QByteArray> expected = snapshot(m_package);
    expected.insert(QStringLiteral("configure.dll"), "f:" + kUserConfiguration);
    QCOMPARE(snapshot(m_launcherDir), expected);
    QCOMPARE(snapshot(m_outside), outside);
}

// An updater that is still at work holds the folder's lock: the launcher started
// meanwhile (by the player) leaves the folder to it.
void TestLauncherRecovery::runningUpdaterIsLeftAlone()
{
    const QMap<QString, QByteArray> original = snapshot(m_launcherDir);
    QProcess child;
    const qint64 pid = runChild(m_launcherDir, QStringLiteral("before"), QStringLiteral("OrvaneLauncher"),
                                QStringLiteral("stop"), &child);
    QVERIFY(pid > 0);
    QTRY_VERIFY_WITH_TIMEOUT(isStopped(pid), 30000);
    const QMap<QString, QByteArray> midway = snapshot(m_launcherDir);
    QVERIFY(midway != original);

    QCOMPARE(LauncherReplacer::restoreInterruptedUpdates(m_launcherDir), LauncherReplacer::Recovery::Busy);
    QCOMPARE(snapshot(m_launcherDir), midway);

    // The updater dies: its lock is taken over and the folder put back.
    ::kill(pid_t(pid), SIGKILL);
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(LauncherReplacer::restoreInterruptedUpdates(m_launcherDir), LauncherReplacer::Recovery::Restored);
    QCOMPARE(snapshot(m_launcherDir), original);
}

// The shipped start-up of the launcher undoes the killed update before it loads its
// configuration: the archiver is the player's link again.
void TestLauncherRecovery::realLauncherUndoesKilledUpdate()
{
    LauncherSandbox box;
    QVERIFY(box.isValid());
    const QString dir = box.launcherDir();
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(box.installLauncher());
    prepare(dir);
    // The launcher program itself is the test build, untouched by this kill.
    const QStringList watched{QStringLiteral("7z"), QStringLiteral("plugins"), QStringLiteral("version.txt")};
    const QMap<QString, QByteArray> original = snapshot(dir, watched);
    // Killed with the new archiver in place and the old launcher, which is what the
    // player starts next.
    QProcess child;
    QVERIFY(runChild(dir, QStringLiteral("before"), QStringLiteral("OrvaneLauncher"), QStringLiteral("kill"), &child) >
            0);
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QVERIFY(snapshot(dir, watched) != original);

    box.launch();
    // Waited for, then compared, so a failure shows what differs.
    const bool restored =
        QTest::qWaitFor([&]() { return snapshot(dir, watched) == original && updaterLeftovers(dir).isEmpty(); }, 60000);
    QCOMPARE(snapshot(dir, watched), original);
    QVERIFY(restored);
    QCOMPARE(updaterLeftovers(dir), QStringList());
    QCOMPARE(readFile(dir + QStringLiteral("/7z")), kOutsideArchiver);
    box.killAll();
}

void TestLauncherRecovery::hostilePackageChangesNothing_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("link in the package") << "link";
    QTest::newRow("file where the launcher has a folder") << "file over folder";
}

// Refused before or during the copy, and every change undone.
void TestLauncherRecovery::hostilePackageChangesNothing()
{
    QFETCH(QString, fault);
    if (fault == "link")
        QVERIFY(QFile::link(m_outside + QStringLiteral("/7z"), m_package + QStringLiteral("/zz-link")));
    else
        QVERIFY(writeFile(m_launcherDir + QStringLiteral("/zz-data.bin/players-file.txt"), "a player's folder\n"));
    const std::unique_ptr<QLockFile> lock = LauncherReplacer::lock(m_launcherDir);
    QVERIFY(lock);
    const QMap<QString, QByteArray> original = snapshot(m_launcherDir);
    const QMap<QString, QByteArray> outside = snapshot(m_outside);
    LauncherReplacer replacer(m_package, m_launcherDir);
    QVERIFY(!replacer.run());
    QVERIFY2(!replacer.errorString().isEmpty(), "a reason is given");
    QCOMPARE(snapshot(m_launcherDir), original);
    QCOMPARE(snapshot(m_outside), outside);
}

QTEST_GUILESS_MAIN(TestLauncherRecovery)
#include "tst_launcherrecovery.moc"
