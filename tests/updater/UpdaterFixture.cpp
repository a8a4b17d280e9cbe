/*
 * Builds the updater tests' setting: a temporary root holding the source of launcher version 7,
 * the publisher service that serves its package, and an installed version-6 launcher folder.
 * setUpFixture must run first, since the other members read m_root, m_publisher, m_source or
 * m_launcherDir. runUpdater starts the updater as a separate offscreen process and waits for it to
 * end. launcherStarts, snapshot, updaterLog and downloadedPackage then read what the run left on
 * disk. publishPackedFrom packs the package itself and patches the version document so its
 * checksum and size match.
 */
#include "UpdaterFixture.h"

#include "../support/FolderTree.h"
#include "../support/TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QtTest>

#include <csignal>

namespace UpdaterTest {

const QString kStarts = QStringLiteral("launcher-starts.txt");
const QString kLog = QStringLiteral("orvaneUpdater.log");
const QString kPackage = QStringLiteral("OrvaneLauncher-7.7z");
const QByteArray kUserConfiguration = "user configuration, never replaced\n";
const int kUpdaterTimeoutMs = 240000;
const QString kDownloadFolder = QStringLiteral("SelfUpdater_temp.download");

// QFile::copy does not overwrite an existing file, so the target is removed first; a second copy
// to the same path would otherwise fail. The execute bits for owner, group and others are added to
// whatever permissions the copy carried.
bool copyProgram(const QString &from, const QString &to)
{
    QFile::remove(to);
    return QFile::copy(from, to) &&
           QFile::setPermissions(to, QFile::permissions(to) | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
}

QMap<QString, QByteArray> snapshot(const QString &dir, const QStringList &ignored)
{
    QMap<QString, QByteArray> entries = folderTree(dir, ProgramMarks::On);
    for (const QString &name : QStringList{kLog, kStarts} + ignored)
        entries.remove(name);
    return entries;
}

int LauncherEnder::run() const
{
    QList<pid_t> launchers;
    // Every directory under /proc is checked, not only numeric ones. A process counts only when
    // its exe link resolves to exactly m_program.
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() == m_program)
            launchers << pid_t(pid.toInt());
    }
    // All matching processes are collected before any is signalled. Each then gets SIGTERM and up
    // to 30 s to disappear from /proc before SIGKILL.
    for (pid_t pid : qAsConst(launchers)) {
        ::kill(pid, SIGTERM);
        const QString alive = QStringLiteral("/proc/%1").arg(pid);
        if (!QTest::qWaitFor([&alive]() { return !QFileInfo::exists(alive); }, 30000))
            ::kill(pid, SIGKILL);
    }
    // The count of processes found. The destructor calls run again, so a launcher still alive when
    // the ender leaves scope is ended too.
    return launchers.size();
}

QStringList downloadEntries()
{
    // Paths relative to the launcher folder, e.g. "SelfUpdater_temp.download/OrvaneLauncher-7.7z",
    // in the form snapshot accepts as ignored names.
    return {kDownloadFolder, kDownloadFolder + QLatin1Char('/') + kPackage};
}

void UpdaterFixture::checkPrograms()
{
    QVERIFY2(QFileInfo(QStringLiteral(ORVANE_BIN_DIR "/7z")).exists(), "the archiver link beside the launcher");
    QVERIFY(QFileInfo(QStringLiteral(ORVANE_SELFUPDATER)).isExecutable());
    QVERIFY(QFileInfo(QStringLiteral(ORVANE_LAUNCHER_STANDIN)).isExecutable());
}

void UpdaterFixture::setUpFixture()
{
    // Created first because every other path of the fixture is derived from this root.
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    // The new launcher: a program, a version file, an incompressible file (so that
    // transfer faults hit the middle of the package) and nested sub-folders.
    m_source = m_root->filePath(QStringLiteral("package-source"));
    QVERIFY(QDir().mkpath(m_source));
    QVERIFY(copyProgram(QStringLiteral(ORVANE_LAUNCHER_STANDIN), m_source + QStringLiteral("/OrvaneLauncher")));
    QVERIFY(writeFile(m_source + QStringLiteral("/version.txt"), "7\n"));
    QVERIFY(writeFile(m_source + QStringLiteral("/resources.bin"), pattern(300 * 1024, 7)));
    QVERIFY(writeFile(m_source + QStringLiteral("/plugins/readme.txt"), "plugins of 7\n"));
    QVERIFY(writeFile(m_source + QStringLiteral("/plugins/deep/helper.txt"), "helper of 7\n"));
    m_publisher = std::make_unique<PublisherFixture>();
    QVERIFY2(m_publisher->buildContent(), qPrintable(m_publisher->lastError()));
    // The default content is built first, then rebuilt with launcher version 7 from m_source. Only
    // after that is the service started.
    publish();
    QVERIFY2(m_publisher->startService(), qPrintable(m_publisher->lastError()));

    // The launcher folder has a blank in its name: it must arrive as one argument.
    m_launcherDir = m_root->filePath(QStringLiteral("Orvane Launcher"));
    prepareLauncher(m_launcherDir);
}

void UpdaterFixture::tearDownFixture()
{
    // The publisher is released before the temporary root it was given paths under is deleted.
    m_publisher.reset();
    m_root.reset();
}

void UpdaterFixture::publish()
{
    publishFrom(m_source);
}

void UpdaterFixture::publishFrom(const QString &source)
{
    QVERIFY2(m_publisher->buildContent([source](OrvanePublisher::BuildOptions &options) {
        options.skipGame = true;
        options.launcherVersion = 7;
        options.launcherDir = source;
    }),
             qPrintable(m_publisher->lastError()));
}

QString UpdaterFixture::publishedPackage() const
{
    return m_publisher->contentDir() + QStringLiteral("/cdn/launcher/") + kPackage;
}

void UpdaterFixture::publishPackedFrom(const QString &folder)
{
    const QString archive = publishedPackage();
    // 7z "a" adds to an existing archive, so a stale package is removed first to leave only the
    // folder's current entries.
    QFile::remove(archive);
    QProcess sevenZip;
    // With the folder as working directory and its top-level names as arguments, the archive
    // stores paths relative to the folder. entryList without QDir::Hidden leaves hidden entries
    // out.
    sevenZip.setWorkingDirectory(folder);
    sevenZip.start(QStringLiteral(ORVANE_BIN_DIR "/7z"),
                   QStringList{QStringLiteral("a"), QStringLiteral("-t7z"), archive} +
                       QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot));
    QVERIFY(sevenZip.waitForFinished(60000));
    QCOMPARE(sevenZip.exitCode(), 0);
    const QByteArray bytes = readFile(archive);
    // The version document gets the new archive's md5 and byte size; the size is stored as a
    // double because JSON numbers in QJsonObject are doubles.
    editVersionDocument([&bytes](QJsonObject &document) {
        document.insert(QStringLiteral("md5"), md5Of(bytes));
        document.insert(QStringLiteral("fileSize"), double(bytes.size()));
    });
}

void UpdaterFixture::editVersionDocument(const std::function<void(QJsonObject &)> &edit)
{
    const QString path = m_publisher->contentDir() + QStringLiteral("/cdn/launcher/version/version.json");
    QJsonObject document = QJsonDocument::fromJson(readFile(path)).object();
    // An unreadable or unparsable document gives an empty object, which fails here before the edit
    // runs.
    QVERIFY(!document.isEmpty());
    edit(document);
    QVERIFY(writeFile(path, QJsonDocument(document).toJson()));
}

// The installed launcher version 6: its program, its version file, the user's
// configuration, a file the package does not know, and the archiver link.
void UpdaterFixture::prepareLauncher(const QString &dir)
{
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(copyProgram(QStringLiteral(ORVANE_LAUNCHER_STANDIN), dir + QStringLiteral("/OrvaneLauncher")));
    QVERIFY(writeFile(dir + QStringLiteral("/version.txt"), "6\n"));
    QVERIFY(writeFile(dir + QStringLiteral("/configure.dll"), kUserConfiguration));
    QVERIFY(writeFile(dir + QStringLiteral("/user-notes.txt"), "not part of any package\n"));
    // The archiver beside the launcher is a link, as the build places it.
    const QString archiver = m_root->filePath(QStringLiteral("archiver/7z"));
    QVERIFY(QDir().mkpath(QFileInfo(archiver).absolutePath()));
    // The archiver copy under the root is made once and shared by every launcher folder prepared
    // in the same root. QFile::link then fails if the folder already has a 7z entry.
    QVERIFY(QFileInfo::exists(archiver) || copyProgram(QStringLiteral(ORVANE_BIN_DIR "/7z"), archiver));
    QVERIFY(QFile::link(archiver, dir + QStringLiteral("/7z")));
    // Where the launcher places its temporary copy of the updater.
    QVERIFY(copyProgram(QStringLiteral(ORVANE_SELFUPDATER), dir + QStringLiteral("/SelfUpdater_temp")));
}

QString UpdaterFixture::cdnUrl() const
{
    return m_publisher->url(QStringLiteral("/cdn/launcher/"));
}

QStringList UpdaterFixture::standardArguments(const QString &cdnUrl) const
{
    // The launcher folder has a blank in its name; QProcess passes each list element as one
    // argument, so it arrives whole.
    return {QStringLiteral("3"), cdnUrl.isEmpty() ? this->cdnUrl() : cdnUrl, m_launcherDir,
            m_launcherDir + QStringLiteral("/OrvaneLauncher")};
}

void UpdaterFixture::runUpdater(const QStringList &arguments, const QString &program,
                                const QProcessEnvironment &environment)
{
    QProcess updater;
    QProcessEnvironment headless = environment;
    // Forced onto the offscreen platform so the updater's window needs no display, whatever
    // environment the caller passes.
    headless.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    updater.setProcessEnvironment(headless);
    // Only stderr is forwarded into the test output; stdout stays in the QProcess.
    updater.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // By default the temporary updater copy that prepareLauncher placed in the launcher folder is
    // run.
    updater.start(program.isEmpty() ? m_launcherDir + QStringLiteral("/SelfUpdater_temp") : program, arguments);
    QVERIFY(updater.waitForStarted(30000));
    // The service answers on its own threads, but the test's event loop keeps running.
    QTRY_VERIFY_WITH_TIMEOUT(updater.state() == QProcess::NotRunning, kUpdaterTimeoutMs);
    // A crash, or any exit code other than 0, fails the calling test.
    QCOMPARE(updater.exitStatus(), QProcess::NormalExit);
    QCOMPARE(updater.exitCode(), 0);
}

QStringList UpdaterFixture::launcherStarts(const QString &dir)
{
    const QString path = dir + QLatin1Char('/') + kStarts;
    // The launcher is started detached: its record may come a moment after the updater ended.
    if (!QTest::qWaitFor([&path]() { return QFileInfo(path).size() > 0; }, 30000))
        return {};
    // One string per start, each holding that start's arguments joined by tabs. Empty lines are
    // skipped, and an empty list means no record appeared within 30 s.
    return QString::fromUtf8(readFile(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString UpdaterFixture::downloadedPackage() const
{
    return m_launcherDir + QLatin1Char('/') + kDownloadFolder + QLatin1Char('/') + kPackage;
}

QString UpdaterFixture::updaterLog(const QString &dir) const
{
    return QString::fromUtf8(readFile(dir + QLatin1Char('/') + kLog));
}

} // namespace UpdaterTest
