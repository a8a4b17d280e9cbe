// The game installer end to end: the local publisher service with its sample
// content, the real download engine and the real 7-Zip.
#include "../support/GameInstallerTestAccess.h"
#include "../support/TmpfsMount.h"
#include "InstallerBed.h"
#include "archive/SevenZipCommand.h"
#include "config/LauncherConfigurator.h"
#include "downloader/MultithreadedDownloader.h"
#include "downloader/ResumeRecord.h"
#include "installer/GameInstaller.h"
#include "installer/PackageManifest.h"
#include "installer/PackageVerifier.h"
#include "platform/Constants.h"
#include "platform/Md5Hash.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace Orvane;

namespace {

// Generous: a loaded 2-core machine downloads and unpacks slowly.
constexpr int kInstallTimeoutMs = 120000;

// Shorthand for the configuration singleton that InstallerBed loaded and every installer reads and
// writes.
LauncherConfigurator *config()
{
    return LauncherConfigurator::instance();
}

QList<GameStatus> statuses(const QSignalSpy &spy)
{
    // The statuses a gameStatusChange spy recorded, in emission order, each taken from the
    // emission's first argument.
    QList<GameStatus> list;
    for (const QList<QVariant> &arguments : spy)
        list << arguments.at(0).value<GameStatus>();
    return list;
}

// A file of zeros that takes no disk space but a while to read.
DownloadTask sparseTask(const QString &path, qint64 size, const QString &md5)
{
    // Only filePath and md5 are filled; fileSize and url keep their defaults. Resizing the new
    // file extends it with zeros without writing them, so it takes no disk blocks where sparse
    // files are supported but is read at full length. If open fails, no file exists, which callers
    // check.
    DownloadTask task;
    task.filePath = path;
    task.md5 = md5;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.resize(size);
    return task;
}

} // namespace

// One bed serves every test function, so the service, its content and the loaded configuration
// persist between tests. Each test therefore picks its own install folder, and the test that
// publishes a newer version runs last.
class TestGameInstaller : public QObject
{
    Q_OBJECT

    InstallerBed m_bed;

    // From the main button of a fresh installation to the end of unpacking.
    void installWholeGame(GameInstaller &installer, QSignalSpy &statusSpy)
    {
        // The status is set to Downloading before DownloadGame, as for a fresh installation's main
        // button. The wait ends on either final status so a failed install stops waiting early,
        // and the next comparison then shows which one was reached.
        QVERIFY(m_bed.applyServerConfig(installer));
        GameInstallerTestAccess::setStatus(installer, Downloading);
        QCOMPARE(installer.DownloadGame(), Success);
        QTRY_VERIFY_WITH_TIMEOUT(installer.GetGameStatus() == ReadyToPlay || installer.GetGameStatus() == NotInstalled,
                                 kInstallTimeoutMs);
        QCOMPARE(installer.GetGameStatus(), ReadyToPlay);
        QVERIFY(statuses(statusSpy).contains(Extracting));
    }

private slots:
    // The bed is started once for the whole run; its failure text comes from the publisher.
    void initTestCase() { QVERIFY2(m_bed.start(), qPrintable(m_bed.publisher().lastError())); }

    void init()
    {
        // Failures, dialogs and service faults left by the previous test are dropped so they
        // cannot pass or fail this one.
        m_bed.clearRecords();
        m_bed.publisher().service()->faults()->clear();
    }

    void serverConfigAppliedAndManifestLoaded()
    {
        m_bed.newInstallDir(QStringLiteral("config"));
        auto installer = InstallerBed::newInstaller();
        QSignalSpy modelChanged(installer.get(), &GameInstaller::modelChanged);
        // Applying the server configuration emits modelChanged exactly once.
        QVERIFY(m_bed.applyServerConfig(*installer));
        QCOMPARE(modelChanged.count(), 1);

        // The stored URLs are checked against the reply the service actually sent, under "data".
        const QJsonObject reply = m_bed.publisher().service()->configReply().value("data").toObject();
        QCOMPARE(config()->value(kGameCdnUrlKey), reply.value("game").toObject().value("game_cdn_url").toString());
        QCOMPARE(config()->value(kLauncherCdnUrlKey),
                 reply.value("launcher").toObject().value("launcher_cdn_url").toString());
        QCOMPARE(config()->value(kBackgroundUrlKey),
                 reply.value("channel").toObject().value("background_url").toString());

        // The tasks are the newest version's files, placed in "temp".
        const QJsonObject manifest = m_bed.publisher().fetchJson(QUrl(m_bed.publisher().url("/cdn/game/Package.json")));
        const QJsonArray packages = manifest.value("full_package_list").toArray();
        QJsonObject newest;
        // The newest entry is the one with the largest game_version. The empty starting object
        // reads 0, so the first entry with a positive version replaces it, and when versions are
        // equal the earlier entry stays.
        for (const QJsonValue &package : packages) {
            if (package.toObject().value("game_version").toDouble() > newest.value("game_version").toDouble())
                newest = package.toObject();
        }
        QCOMPARE(InstallerBed::newestVersion(), qint64(newest.value("game_version").toDouble()));
        QCOMPARE(config()->value(kGameExeMd5Key), newest.value("startup_exe_md5").toString());
        const QJsonArray subs = newest.value("sub_package_list").toArray();
        const QQueue<DownloadTask> tasks = installer->tasks();
        // Tasks follow sub_package_list in order: the counts match, and each index pairs a task
        // with the same sub package.
        QCOMPARE(tasks.size(), subs.size());
        qint64 total = 0;
        for (int i = 0; i < subs.size(); ++i) {
            const QJsonObject sub = subs.at(i).toObject();
            QCOMPARE(tasks.at(i).md5, sub.value("md5").toString());
            QCOMPARE(tasks.at(i).fileSize, qint64(sub.value("file_size").toDouble()));
            QCOMPARE(QFileInfo(tasks.at(i).filePath).dir().absolutePath(), QDir(m_bed.packageDir()).absolutePath());
            // The local file name is the last '/'-separated segment of sub_package_path, placed in
            // the package folder.
            QVERIFY(tasks.at(i).filePath.endsWith(sub.value("sub_package_path").toString().section('/', -1)));
            QVERIFY(tasks.at(i).url.startsWith(config()->value(kGameCdnUrlKey)));
            total += tasks.at(i).fileSize;
        }
        // wholePackSize is the sum of every task's fileSize, and unpackSize comes straight from
        // the manifest.
        QCOMPARE(installer->wholePackSize(), total);
        QCOMPARE(installer->unpackSize(), qint64(newest.value("unpack_size").toDouble()));

        // The launcher version file names the newest launcher.
        installer->CheckLauncherVersion();
        // The version file is version/version.json relative to the launcher CDN URL; its
        // packageVersion, of whatever JSON type, is compared as a string.
        const QJsonObject versionFile = m_bed.publisher().fetchJson(
            QUrl(config()->value(kLauncherCdnUrlKey)).resolved(QUrl("version/version.json")));
        QVERIFY(versionFile.contains("packageVersion"));
        QCOMPARE(config()->value(kNewLauncherVersionKey), versionFile.value("packageVersion").toVariant().toString());

        // A folder with room becomes the installation folder.
        const QString other = m_bed.newInstallDir(QStringLiteral("config other"));
        // newInstallDir already stored other, so the key is overwritten with a different value
        // first; otherwise GetInstallDir would match without SetInstallDir doing anything.
        config()->setValue(kGameInstallDirKey, QStringLiteral("/nonexistent-before"));
        QVERIFY(installer->SetInstallDir(other));
        QCOMPARE(installer->GetInstallDir(), other);
        // A successful SetInstallDir gives the second modelChanged, after the one from the
        // configuration.
        QCOMPARE(modelChanged.count(), 2);
        QVERIFY(m_bed.failures().isEmpty());
    }

    void documentFaults_data()
    {
        // Each row holds a fault rule added to the service, which installer call to make, and the
        // failure step and code that call must report.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("call");
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("code");
        QTest::newRow("server reply without game_cdn_url") << "missing-key=game_cdn_url"
                                                           << "server" << int(ServerConfigReceived) << int(JsonInvalid);
        // The same missing list takes two paths. Through the server configuration it is reported
        // as a request that yields nothing, plus the list's own JsonInvalid checked below. Through
        // the version check it is reported as an invalid list.
        QTest::newRow("manifest without full_package_list")
            << "missing-key=full_package_list"
            << "server" << int(ServerConfigRequest) << int(NotAvailable);
        QTest::newRow("version check on a manifest without list")
            << "missing-key=full_package_list"
            << "game version" << int(PackageListReceived) << int(JsonInvalid);
        QTest::newRow("launcher version file without packageVersion")
            << "missing-key=packageVersion"
            << "launcher version" << int(LauncherCdnVersion) << int(JsonInvalid);
        QTest::newRow("manifest unreachable") << "error500=cdn"
                                              << "game version" << int(GameCdnVersion) << int(NetworkError);
    }

    void documentFaults()
    {
        QFETCH(QString, fault);
        QFETCH(QString, call);
        QFETCH(int, step);
        QFETCH(int, code);
        m_bed.newInstallDir(QStringLiteral("faults"));
        auto installer = InstallerBed::newInstaller();
        QVERIFY(m_bed.applyServerConfig(*installer));
        const QQueue<DownloadTask> tasksBefore = installer->tasks();
        const QString cdnBefore = config()->value(kGameCdnUrlKey);
        // The baseline for the newest version is the empty string when newestVersion reads 0.
        const QString gameVersionBefore =
            InstallerBed::newestVersion() ? config()->value(kNewGameVersionKey) : QString();
        // A sentinel launcher version: any write by the faulty call would change it.
        config()->setValue(kNewLauncherVersionKey, QStringLiteral("1"));
        // Records from the setup calls above are dropped so only failures of the faulty call
        // count.
        m_bed.clearRecords();
        QString error;
        QVERIFY2(m_bed.publisher().service()->faults()->add(fault, &error), qPrintable(error));

        QSignalSpy modelChanged(installer.get(), &GameInstaller::modelChanged);
        if (call == QLatin1String("server")) {
            const QByteArray reply = installer->GetServerConfigData(m_bed.publisher().signedConfigUrl());
            QVERIFY(!reply.isEmpty());
            // Both server rows fail parsing with JsonInvalid and leave the model unchanged; only
            // the step they report differs.
            QCOMPARE(installer->ParseServerConfig(reply), JsonInvalid);
            QCOMPARE(modelChanged.count(), 0);
        } else if (call == QLatin1String("game version")) {
            installer->CheckGameVersion();
        } else {
            installer->CheckLauncherVersion();
        }
        QVERIFY2(m_bed.hasFailure(LaunchStep(step), ErrorCode(code)), qPrintable(fault));
        // The stored CDN URL, newest version and launcher version all stay as they were before the
        // fault.
        QCOMPARE(config()->value(kGameCdnUrlKey), cdnBefore);
        QCOMPARE(config()->value(kNewGameVersionKey), gameVersionBefore);
        QCOMPARE(config()->value(kNewLauncherVersionKey), QStringLiteral("1"));
        // Only the server path with a missing package list empties the task queue; every other row
        // keeps the tasks loaded before.
        if (fault == QLatin1String("missing-key=full_package_list") && call == QLatin1String("server")) {
            QVERIFY(installer->tasks().isEmpty());
            QVERIFY(m_bed.hasFailure(PackageListReceived, JsonInvalid));
        } else {
            QCOMPARE(installer->tasks().size(), tasksBefore.size());
        }
        // None of these faults shows a message box.
        QVERIFY(m_bed.dialogs().messages().isEmpty());
    }

    // The CDN publishes a manifest with one hostile member: refused as a
    // whole, reported, and nothing of it stored or queued.
    void hostileManifestRefused_data()
    {
        QTest::addColumn<QString>("member"); // of the newest version's first file, or of the version
        QTest::addColumn<QJsonValue>("value");
        // The rows are a path that climbs out of the package folder, a path naming the launcher's
        // configure file, a negative size, and an unpack size no disk can hold.
        QTest::newRow("name leaving the folder") << "sub_package_path" << QJsonValue("..\\..\\x.exe");
        QTest::newRow("the launcher's configuration") << "sub_package_path" << QJsonValue("configure.dll");
        QTest::newRow("negative file size") << "file_size" << QJsonValue(-1);
        QTest::newRow("absurd unpack size") << "unpack_size" << QJsonValue(1e300);
    }

    void hostileManifestRefused()
    {
        QFETCH(QString, member);
        QFETCH(QJsonValue, value);
        m_bed.newInstallDir(QStringLiteral("hostile manifest"));
        auto installer = InstallerBed::newInstaller();
        QVERIFY(m_bed.applyServerConfig(*installer));
        // Sizes from the valid manifest, which the refused one must not replace.
        const qint64 packSize = installer->wholePackSize();
        const qint64 unpackSize = installer->unpackSize();

        QFile file(m_bed.layout().packageJson());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray original = file.readAll();
        file.close();
        // Writes the published manifest back when the function returns, including after a failed
        // check, since every later test loads the same file.
        struct Restore
        {
            QString path;
            QByteArray bytes;
            ~Restore()
            {
                QFile out(path);
                if (out.open(QIODevice::WriteOnly))
                    out.write(bytes);
            }
        } restore{file.fileName(), original};
        QJsonObject manifest = QJsonDocument::fromJson(original).object();
        QJsonArray packages = manifest.value("full_package_list").toArray();
        QJsonObject newest = packages.last().toObject();
        // unpack_size belongs to the version entry; the other members are set on its first sub
        // package.
        if (member == QLatin1String("unpack_size")) {
            newest.insert(member, value);
        } else {
            QJsonArray subs = newest.value("sub_package_list").toArray();
            QJsonObject sub = subs.first().toObject();
            sub.insert(member, value);
            subs.replace(0, sub);
            newest.insert("sub_package_list", subs);
        }
        // The entry is moved 10 versions ahead and given another program MD5, so storing any part
        // of it would change the two keys compared below.
        newest.insert("game_version", newest.value("game_version").toDouble() + 10);
        newest.insert("startup_exe_md5", QStringLiteral("0123456789abcdef0123456789abcdef"));
        packages.replace(packages.size() - 1, newest);
        manifest.insert("full_package_list", packages);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(QJsonDocument(manifest).toJson()) > 0);
        file.close();

        const QString versionBefore = config()->value(kNewGameVersionKey);
        const QString exeBefore = config()->value(kGameExeMd5Key);
        m_bed.clearRecords();
        // The whole list is refused: no tasks are queued, and both sizes and the stored keys stay
        // as before.
        QCOMPARE(installer->LoadPackageList(installer->GetGameJsonUrlFromSource()), JsonInvalid);
        QVERIFY(installer->tasks().isEmpty());
        QCOMPARE(installer->wholePackSize(), packSize);
        QCOMPARE(installer->unpackSize(), unpackSize);
        QCOMPARE(config()->value(kNewGameVersionKey), versionBefore);
        QCOMPARE(config()->value(kGameExeMd5Key), exeBefore);
        QVERIFY(m_bed.hasFailure(PackageListReceived, JsonInvalid));
        // The first failure is the list's own, and its detail names the offending member.
        QVERIFY2(m_bed.failures().first().detail.contains(member), qPrintable(m_bed.failures().first().detail));
        QVERIFY(m_bed.hasFailure(ServerConfigRequest, NotAvailable));
        // The version check refuses it the same way.
        m_bed.clearRecords();
        // CheckGameVersion applies the same refusal, so the newest version stays unchanged.
        installer->CheckGameVersion();
        QCOMPARE(config()->value(kNewGameVersionKey), versionBefore);
        QVERIFY(m_bed.hasFailure(PackageListReceived, JsonInvalid));
        // Nothing to download: the click path is told so instead of waiting.
        QCOMPARE(installer->DownloadGame(), NotAvailable);
        QVERIFY(!QDir(m_bed.packageDir()).exists());
        QVERIFY(m_bed.dialogs().messages().isEmpty());
    }

    void firstInstallation_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("plain folder") << "first";
        // A nested path with blanks and non-ASCII letters, which must work through download,
        // unpacking and the file checks.
        QTest::newRow("blanks and Chinese letters") << "My Games/维润 游戏";
    }

    void firstInstallation()
    {
        QFETCH(QString, folder);
        m_bed.newInstallDir(folder);
        auto installer = InstallerBed::newInstaller();
        QSignalSpy statusSpy(installer.get(), &GameInstaller::gameStatusChange);
        QSignalSpy extractProgress(installer.get(), &GameInstaller::extractProgress);
        QSignalSpy downloadProgress(installer.get(), &GameInstaller::downloadProgress);
        installWholeGame(*installer, statusSpy);

        // Every listed file is present with its published MD5.
        QCOMPARE(m_bed.gameFolderDifferences(InstallerBed::newestVersion()), QStringList());
        // The package folder may still exist when ReadyToPlay is reached, so its removal is
        // awaited instead of checked at once.
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(m_bed.packageDir()).exists(), 30000);
        QCOMPARE(config()->value(kCurrentGameVersionKey), config()->value(kNewGameVersionKey));
        QCOMPARE(config()->value(kGameStatusKey), QString::number(ReadyToPlay));
        // The game folder carries the launcher's configuration.
        QVERIFY(QFile::exists(QDir(m_bed.gameDir()).filePath(kConfigureFileName)));
        QVERIFY(!extractProgress.isEmpty());
        QVERIFY(!downloadProgress.isEmpty());
        // The last download progress value reaches the sum of all package sizes.
        QCOMPARE(downloadProgress.last().at(0).toLongLong(), installer->wholePackSize());
        const QList<GameStatus> seen = statuses(statusSpy);
        // Downloading comes before Extracting, and the last status is ReadyToPlay.
        QVERIFY(seen.indexOf(Downloading) < seen.indexOf(Extracting));
        QCOMPARE(seen.last(), ReadyToPlay);
        QVERIFY(m_bed.failures().isEmpty());
    }

    // Cut transfers are resumed by the engine itself; the installation completes
    // without the user doing anything.
    void droppedTransfer()
    {
        m_bed.newInstallDir(QStringLiteral("drop"));
        QString error;
        // The fault rule cuts transfers on the service; the install must still finish completely
        // and without a dialog.
        QVERIFY2(m_bed.publisher().service()->faults()->add(QStringLiteral("drop=30000@2"), &error), qPrintable(error));
        auto installer = InstallerBed::newInstaller();
        QSignalSpy statusSpy(installer.get(), &GameInstaller::gameStatusChange);
        installWholeGame(*installer, statusSpy);
        QCOMPARE(m_bed.gameFolderDifferences(InstallerBed::newestVersion()), QStringList());
        QVERIFY(m_bed.dialogs().messages().isEmpty());
    }

    // A file that never matches the manifest's MD5: the engine gives up after
    // its retries, the failure reaches the reporter, and the main button starts
    // a new download; nothing is unpacked.
    void wrongMd5GivesUp()
    {
        m_bed.newInstallDir(QStringLiteral("wrong md5"));
        QString error;
        // Every file served fails its MD5 check.
        QVERIFY2(m_bed.publisher().service()->faults()->add(QStringLiteral("wrong-md5"), &error), qPrintable(error));
        auto installer = InstallerBed::newInstaller();
        QSignalSpy statusSpy(installer.get(), &GameInstaller::gameStatusChange);
        QVERIFY(m_bed.applyServerConfig(*installer));
        GameInstallerTestAccess::setStatus(installer, Downloading);
        QCOMPARE(installer->DownloadGame(), Success);
        // Giving up is reported as a GameDownload network error, after which the status returns to
        // NotInstalled and no unpacking has started.
        QTRY_VERIFY_WITH_TIMEOUT(m_bed.hasFailure(GameDownload, NetworkError), kInstallTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(installer->GetGameStatus(), NotInstalled, 30000);
        QVERIFY(!statuses(statusSpy).contains(Extracting));
        QVERIFY(!QDir(m_bed.gameDir()).exists());
    }

    void continueWithAllFilesPresent()
    {
        m_bed.newInstallDir(QStringLiteral("continue all"));
        auto installer = InstallerBed::newInstaller();
        QVERIFY(m_bed.applyServerConfig(*installer));
        QVERIFY(m_bed.copyPublishedPackages(InstallerBed::newestVersion()));
        // Any transfer now would fail: the CDN answers nothing but errors.
        QString error;
        // With the CDN failing every request, reaching ReadyToPlay shows that no file was fetched.
        QVERIFY(m_bed.publisher().service()->faults()->add(QStringLiteral("error500=cdn"), &error));
        QSignalSpy verified(installer.get(), &GameInstaller::packagesVerified);
        QSignalSpy downloadProgress(installer.get(), &GameInstaller::downloadProgress);

        QCOMPARE(installer->ContinueDownload(), Success);
        // The check runs on a worker thread: ContinueDownload has returned before it ends.
        QCOMPARE(installer->GetGameStatus(), Verifying);
        QCOMPARE(verified.count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(installer->GetGameStatus(), ReadyToPlay, kInstallTimeoutMs);
        QCOMPARE(verified.count(), 1);
        // A single verification result whose first argument is 0, no download progress at all, and
        // then unpacking to a complete game.
        QCOMPARE(verified.first().at(0).toInt(), 0);
        QCOMPARE(downloadProgress.count(), 0);
        QCOMPARE(m_bed.gameFolderDifferences(InstallerBed::newestVersion()), QStringList());
    }

    // The check after a restart tells a complete download from one with
    // bytes still missing: a file short of its size, or one at full size
    // whose resume record says parts of it are still to come.
    void packagesCompleteOnlyWithEveryByte()
    {
        m_bed.newInstallDir(QStringLiteral("complete"));
        auto installer = InstallerBed::newInstaller();
        QVERIFY(m_bed.applyServerConfig(*installer));
        // With no package file present the set is incomplete.
        QVERIFY(!installer->PackagesComplete());
        QVERIFY(m_bed.copyPublishedPackages(InstallerBed::newestVersion()));
        QVERIFY(installer->PackagesComplete());
        const DownloadTask last = installer->tasks().last();
        QFile file(last.filePath);
        // One byte short of the manifest size makes the set incomplete; restoring the size makes
        // it complete again.
        QVERIFY(file.resize(last.fileSize - 1));
        QVERIFY(!installer->PackagesComplete());
        QVERIFY(file.resize(last.fileSize));
        QVERIFY(installer->PackagesComplete());
        ResumeRecord::Extents extents;
        // A resume record saved for the file, with an extent over its first half, keeps the set
        // incomplete even at full size.
        ResumeRecord::add(extents, 0, last.fileSize / 2);
        QVERIFY(ResumeRecord::save(last.filePath, last.md5, last.fileSize, extents));
        QVERIFY(!installer->PackagesComplete());
    }

    // At start-up without a manifest there is nothing to resume against.
    void continueWithoutManifest()
    {
        m_bed.newInstallDir(QStringLiteral("continue offline"));
        // Version 1 packages are on disk, but no server configuration was applied, so the
        // installer has no tasks to check them against.
        QVERIFY(m_bed.copyPublishedPackages(1));
        auto installer = InstallerBed::newInstaller();
        QSignalSpy extract(installer.get(), &GameInstaller::extractPackages);
        QCOMPARE(installer->ContinueDownload(), Success);
        // Decided at once: no check was started.
        QCOMPARE(installer->GetGameStatus(), NotInstalled);
        QCOMPARE(extract.count(), 0);
        QVERIFY(m_bed.dialogs().messages().isEmpty());
        QVERIFY(QDir(m_bed.packageDir()).exists());
    }

    void continueWithOneDamagedFile()
    {
        m_bed.newInstallDir(QStringLiteral("continue damaged"));
        auto installer = InstallerBed::newInstaller();
        QVERIFY(m_bed.applyServerConfig(*installer));
        QVERIFY(m_bed.copyPublishedPackages(InstallerBed::newestVersion()));
        const QQueue<DownloadTask> tasks = installer->tasks();
        // At least three volumes, so the damaged one at index 1 has intact files on both sides.
        QVERIFY(tasks.size() >= 3);
        const DownloadTask damaged = tasks.at(1);
        // damage keeps the size, so only the MD5 check can find the damage.
        QVERIFY(InstallerBed::damage(damaged.filePath));
        QSignalSpy verified(installer.get(), &GameInstaller::packagesVerified);
        QSignalSpy started(installer->downloader(), &MultithreadedDownloader::startTaskSignal);
        QSignalSpy downloadProgress(installer.get(), &GameInstaller::downloadProgress);

        QCOMPARE(installer->ContinueDownload(), Success);
        QTRY_COMPARE_WITH_TIMEOUT(installer->GetGameStatus(), ReadyToPlay, kInstallTimeoutMs);
        // The check reports one missing task, and the downloader starts only that file.
        QCOMPARE(verified.first().at(0).toInt(), 1);
        QCOMPARE(started.count(), 1);
        QCOMPARE(started.first().at(0).value<DownloadTask>().filePath, damaged.filePath);
        // Progress starts where the intact files leave it.
        QVERIFY(!downloadProgress.isEmpty());
        // The first progress report already counts the intact files: at least the whole size minus
        // the damaged file's.
        QVERIFY(downloadProgress.first().at(0).toLongLong() >= installer->wholePackSize() - damaged.fileSize);
        QCOMPARE(m_bed.gameFolderDifferences(InstallerBed::newestVersion()), QStringList());
    }

    // The window keeps painting while tens of GiB are checked: timers fire
    // during the check.
    void eventLoopRunsDuringVerification()
    {
        QTemporaryDir dir;
        // 384 MiB of sparse zeros, long enough to read that the 1 ms timer can tick during the
        // check.
        const DownloadTask big = sparseTask(dir.filePath(QStringLiteral("big.bin")), qint64(384) * 1024 * 1024,
                                            QStringLiteral("00000000000000000000000000000000"));
        QVERIFY(QFile::exists(big.filePath));
        QQueue<DownloadTask> tasks;
        tasks << big;

        PackageVerifier verifier;
        QSignalSpy verified(&verifier, &PackageVerifier::verified);
        int ticks = 0;
        int ticksAtResult = -1;
        QTimer timer;
        // ticks counts timer firings and ticksAtResult records the count when the result arrives,
        // so a value above zero means the event loop ran during the check.
        connect(&timer, &QTimer::timeout, this, [&] { ++ticks; });
        connect(&verifier, &PackageVerifier::verified, this, [&] { ticksAtResult = ticks; });
        timer.start(1);
        verifier.verify(tasks);
        // verify returns while the check is still busy.
        QVERIFY(verifier.isBusy());
        QTRY_COMPARE_WITH_TIMEOUT(verified.count(), 1, 120000);
        QVERIFY2(ticksAtResult > 0, "no timer fired while the files were checked");
        QCOMPARE(verified.first().at(0).value<QQueue<DownloadTask>>().size(), 1);
    }

    // A new check supersedes one under way, which stops reading at once; only
    // the new result arrives.
    void supersededVerification()
    {
        QTemporaryDir dir;
        // The MD5 of empty input: the 0-byte file matches it and the 512 MiB file does not.
        const QString md5OfNothing = QStringLiteral("D41D8CD98F00B204E9800998ECF8427E");
        const DownloadTask big =
            sparseTask(dir.filePath(QStringLiteral("big.bin")), qint64(512) * 1024 * 1024, md5OfNothing);
        const DownloadTask small = sparseTask(dir.filePath(QStringLiteral("small.bin")), 0, md5OfNothing);
        QVERIFY(QFile::exists(big.filePath) && QFile::exists(small.filePath));

        QQueue<DownloadTask> bigOnly;
        bigOnly << big;
        QQueue<DownloadTask> smallOnly;
        smallOnly << small;
        PackageVerifier verifier;
        QSignalSpy verified(&verifier, &PackageVerifier::verified);
        verifier.verify(bigOnly);
        // The second verify supersedes the first at once. Only one verified signal arrives, and it
        // carries the small file's result: an empty queue, nothing missing.
        verifier.verify(smallOnly);
        QTRY_VERIFY_WITH_TIMEOUT(!verifier.isBusy(), 120000);
        QCOMPARE(verified.count(), 1);
        QVERIFY(verified.first().at(0).value<QQueue<DownloadTask>>().isEmpty());

        const std::atomic_bool cancelled{true};
        // With the cancel flag already set, missingTasks returns the task, so a cancelled check
        // counts the file as missing.
        QCOMPARE(PackageVerifier::missingTasks(bigOnly, &cancelled).size(), 1);
    }

    // A run that fails once (a passing fault) is tried again; the second run
    // unpacks the game and nobody hears of the first.
    void failedRunTriedOnce()
    {
        m_bed.newInstallDir(QStringLiteral("second run"));
        auto installer = InstallerBed::newInstaller();
        QVERIFY(m_bed.applyServerConfig(*installer));
        QVERIFY(m_bed.copyPublishedPackages(InstallerBed::newestVersion()));
        // A stand-in archiver: the first run fails, later ones are the real 7-Zip.
        QTemporaryDir stand;
        const QString runs = stand.filePath(QStringLiteral("runs"));
        // programPath of the temporary folder gives the name the installer looks for there once
        // setArchiverDirectory points at it.
        const QString script = SevenZipCommand::programPath(stand.path());
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The script logs a line and exits 2 while the log holds at most one line; otherwise it
        // hands its arguments to the real archiver. The first run therefore fails and every later
        // run is real.
        file.write(
            QStringLiteral("#!/bin/sh\necho run >> '%1'\n[ $(wc -l < '%1') -gt 1 ] || exit 2\nexec '%2' \"$@\"\n")
                .arg(runs, SevenZipCommand::programPath(QStringLiteral(ORVANE_BIN_DIR)))
                .toUtf8());
        file.close();
        // The script must be executable to start as the archiver.
        QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
        installer->setArchiverDirectory(stand.path());
        QSignalSpy statusSpy(installer.get(), &GameInstaller::gameStatusChange);

        // The packages of a finished download.
        GameInstallerTestAccess::setStatus(installer, Downloading);
        // Emitting extractPackages starts unpacking as a finished download would.
        emit installer->extractPackages();
        QTRY_VERIFY_WITH_TIMEOUT(
            installer->GetGameStatus() == ReadyToPlay || installer->GetGameStatus() == NotInstalled, 60000);
        QCOMPARE(installer->GetGameStatus(), ReadyToPlay);
        QFile counted(runs);
        QVERIFY(counted.open(QIODevice::ReadOnly));
        // Two runs, meaning one failure and one successful retry; ReadyToPlay came once and
        // nothing was reported.
        QCOMPARE(counted.readAll().count('\n'), 2);
        QCOMPARE(statuses(statusSpy).count(ReadyToPlay), 1);
        QVERIFY(m_bed.failures().isEmpty());
        QVERIFY(m_bed.dialogs().messages().isEmpty());
        QCOMPARE(m_bed.gameFolderDifferences(InstallerBed::newestVersion()), QStringList());
    }

    // The archive unpacks cleanly but holds no file with the MD5 the
    // manifest gives for the game's program: the game is not installed.
    void archiveWithoutExecutable()
    {
        m_bed.newInstallDir(QStringLiteral("no executable"));
        auto installer = InstallerBed::newInstaller();
        QVERIFY(m_bed.applyServerConfig(*installer));
        // The task whose file is the archive to unpack.
        const std::optional<DownloadTask> archive = PackageManifest::archiveTask(installer->tasks());
        QVERIFY(archive);
        // The game's other files, packed under the archive's name (one volume).
        QTemporaryDir stage;
        QVERIFY(QDir(stage.path()).mkpath("Data"));
        for (const QString &name :
             {QStringLiteral("version.txt"), QStringLiteral("Data/world.dat"), QStringLiteral("Veyrun.ini")}) {
            QFile file(stage.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("not the game\n") > 0);
        }
        // A program of another MD5 does not count either.
        QFile other(stage.filePath("Veyrun.exe"));
        QVERIFY(other.open(QIODevice::WriteOnly) && other.write("#!/bin/sh\nexit 0\n") > 0);
        other.close();
        QVERIFY(QDir().mkpath(m_bed.packageDir()));
        QProcess pack;
        pack.setWorkingDirectory(stage.path());
        // -bso0 and -bsp0 silence 7-Zip's output and progress. "." packs the staged tree from the
        // working directory into the archive task's path as a single volume.
        pack.start(SevenZipCommand::programPath(QStringLiteral(ORVANE_BIN_DIR)),
                   {"a", "-t7z", "-bso0", "-bsp0", archive->filePath, "."});
        QVERIFY(pack.waitForFinished(60000) && pack.exitStatus() == QProcess::NormalExit && pack.exitCode() == 0);
        const QString installedBefore = config()->value(kCurrentGameVersionKey);
        QSignalSpy statusSpy(installer.get(), &GameInstaller::gameStatusChange);

        // The packages of a finished download.
        GameInstallerTestAccess::setStatus(installer, Downloading);
        emit installer->extractPackages();
        QTRY_VERIFY_WITH_TIMEOUT(
            installer->GetGameStatus() == ReadyToPlay || installer->GetGameStatus() == NotInstalled, 60000);
        // Unpacking succeeds, but without a program of the expected MD5 the game is not installed:
        // both the live and the stored status are NotInstalled, and the installed version is
        // unchanged.
        QCOMPARE(installer->GetGameStatus(), NotInstalled);
        QVERIFY(m_bed.hasFailure(ExtractFinished, GameExeNotFound));
        // It was unpacked; only the program is missing.
        QVERIFY(QFile::exists(QDir(m_bed.gameDir()).filePath("version.txt")));
        QVERIFY(!statuses(statusSpy).contains(ReadyToPlay));
        QCOMPARE(config()->value(kGameStatusKey), QString::number(NotInstalled));
        QCOMPARE(config()->value(kCurrentGameVersionKey), installedBefore);
        // One dialog, the archive kept for another attempt, and no ExtractFailed: the only failure
        // is the missing program.
        QCOMPARE(m_bed.dialogs().count(QStringLiteral("游戏资源不完整，未找到游戏程序，请重新下载")), 1);
        QVERIFY(QFile::exists(archive->filePath));
        QVERIFY(!m_bed.hasFailure(ExtractFinished, ExtractFailed));
    }

    void archiverMissing()
    {
        m_bed.newInstallDir(QStringLiteral("no archiver"));
        auto installer = InstallerBed::newInstaller();
        QTemporaryDir empty;
        // An empty folder holds no archiver, so unpacking cannot start.
        installer->setArchiverDirectory(empty.path());
        QVERIFY(m_bed.applyServerConfig(*installer));
        QVERIFY(m_bed.copyPublishedPackages(InstallerBed::newestVersion()));
        QCOMPARE(installer->ContinueDownload(), Success);
        QTRY_VERIFY_WITH_TIMEOUT(m_bed.hasFailure(ExtractStart, UnpackerNotFound), 60000);
        // The failure detail is the archiver path that was looked for; one dialog appears and the
        // status stays Extracting.
        QCOMPARE(m_bed.failures().first().detail, installer->archiverPath());
        QCOMPARE(m_bed.dialogs().count(QStringLiteral("启动器不完整，请卸载并重新安装启动器！")), 1);
        QCOMPARE(installer->GetGameStatus(), Extracting);
    }

    void corruptArchiveFailsTwice()
    {
        m_bed.newInstallDir(QStringLiteral("corrupt"));
        auto installer = InstallerBed::newInstaller();
        QVERIFY(m_bed.applyServerConfig(*installer));
        QVERIFY(m_bed.copyPublishedPackages(InstallerBed::newestVersion()));
        // The first task's file is overwritten in the middle, so it keeps its size but fails to
        // unpack.
        QVERIFY(InstallerBed::damage(installer->tasks().first().filePath));
        const QString installedBefore = config()->value(kCurrentGameVersionKey);
        QSignalSpy statusSpy(installer.get(), &GameInstaller::gameStatusChange);

        // The packages of a finished download.
        GameInstallerTestAccess::setStatus(installer, Downloading);
        emit installer->extractPackages();
        QTRY_COMPARE_WITH_TIMEOUT(installer->GetGameStatus(), NotInstalled, 60000);
        QVERIFY(m_bed.hasFailure(ExtractFinished, ExtractFailed));
        // The message counts 2 attempts: a corrupt archive is tried twice.
        QVERIFY2(m_bed.failures().first().message.startsWith(QStringLiteral("Failed to extract after 2 attempts")),
                 qPrintable(m_bed.failures().first().message));
        QCOMPARE(m_bed.dialogs().count(QStringLiteral("解压失败，遇到未知错误，请重新下载")), 1);
        // The publisher's logging service heard of it.
        const QList<QJsonObject> reports = m_bed.bugReports();
        // The same failure reached the logging service through the bed's failure sink; the report
        // carries the step as a number in a string and the message as error_content.
        QVERIFY(std::any_of(reports.cbegin(), reports.cend(), [](const QJsonObject &report) {
            return report.value("step").toString() == QString::number(ExtractFinished) &&
                   report.value("error_content").toString().startsWith("Failed to extract after 2 attempts");
        }));
        QVERIFY(!statuses(statusSpy).contains(ReadyToPlay));
        QCOMPARE(config()->value(kCurrentGameVersionKey), installedBefore);
        // The damaged package stays on disk.
        QVERIFY(QFile::exists(installer->tasks().first().filePath));
    }

    void notEnoughSpace()
    {
        // A small tmpfs of 64k, too small for the packages.
        TmpfsMount disk(QStringLiteral("64k"));
        TMPFS_MOUNT_OR_SKIP(disk);
        const QString dir = m_bed.useInstallDir(disk.filePath(QStringLiteral("small disk")));
        auto installer = InstallerBed::newInstaller();
        QVERIFY(m_bed.applyServerConfig(*installer));
        // The space check fails before anything is downloaded: DownloadGame returns DiskFull,
        // reports both sizes in the detail, and creates no package folder.
        QVERIFY(!installer->HasEnoughDiskSpace());
        QCOMPARE(installer->DownloadGame(), DiskFull);
        QVERIFY(m_bed.hasFailure(DiskSpaceCheck, DiskFull));
        QCOMPARE(m_bed.failures().first().message, QStringLiteral("Store Full"));
        QCOMPARE(m_bed.failures().first().detail, QStringLiteral("unpackSize : %1 , wholePackSize : %2")
                                                      .arg(installer->unpackSize())
                                                      .arg(installer->wholePackSize()));
        QVERIFY(!QDir(m_bed.packageDir()).exists());
        // The same small folder is refused as an installation folder.
        QVERIFY(!installer->SetInstallDir(dir));
    }

    // A download resumed at start-up on a disk without room for the rest: it
    // ends at once instead of waiting in its check, reported, the player told
    // why, and the main button starts anew (which checks the space again).
    void resumeWithoutRoom()
    {
        TmpfsMount disk(QStringLiteral("1m"));
        TMPFS_MOUNT_OR_SKIP(disk);
        m_bed.useInstallDir(disk.filePath(QStringLiteral("small disk")));
        auto installer = InstallerBed::newInstaller();
        QVERIFY(m_bed.applyServerConfig(*installer));
        // The first volume came before the launcher was closed; the disk has
        // filled up since.
        const QQueue<DownloadTask> tasks = installer->tasks();
        QVERIFY(tasks.size() >= 3);
        QVERIFY(m_bed.copyPublishedPackages(InstallerBed::newestVersion()));
        // Only the first volume is kept; all others are removed.
        for (int i = 1; i < tasks.size(); ++i)
            QVERIFY(QFile::remove(tasks.at(i).filePath));
        // The disk is then filled, so the remaining volumes cannot fit.
        QVERIFY(disk.fill());
        QSignalSpy statusSpy(installer.get(), &GameInstaller::gameStatusChange);

        QCOMPARE(installer->ContinueDownload(), Success);
        // The resume ends in NotInstalled, with a DiskFull report, one dialog and no unpacking;
        // the first volume stays intact.
        QTRY_COMPARE_WITH_TIMEOUT(installer->GetGameStatus(), NotInstalled, 60000);
        QVERIFY(m_bed.hasFailure(DiskSpaceCheck, DiskFull));
        QCOMPARE(m_bed.dialogs().count(QStringLiteral("空间不足，请重新选择安装位置")), 1);
        QVERIFY(!statuses(statusSpy).contains(Extracting));
        // What was downloaded stays for the next attempt.
        QCOMPARE(Md5Hash::ofFile(tasks.first().filePath), tasks.first().md5.toLower());
    }

    // The packages of an interrupted download hold their part of the disk
    // already: a disk that holds the whole installation lets the resumption
    // go on although its free room is less than the whole download and the
    // unpacked game together.
    void resumeNeedsRoomOnlyForTheRest()
    {
        // The sizes come from an installer in an ordinary folder, read before the small disk
        // exists.
        qint64 whole = 0;
        qint64 unpack = 0;
        {
            m_bed.newInstallDir(QStringLiteral("sizes"));
            auto sizes = InstallerBed::newInstaller();
            QVERIFY(m_bed.applyServerConfig(*sizes));
            whole = sizes->wholePackSize();
            unpack = sizes->unpackSize();
        }
        // Room for the configuration, the folder marks and the file system's own.
        const qint64 margin = 128 * 1024;
        // Disk size in KiB, rounded up. For a 3 MiB pack, a 5 MiB game and the 128 KiB margin,
        // 8519680 / 1024 + 1 gives 8321k.
        TmpfsMount disk(QStringLiteral("%1k").arg((whole + unpack + margin) / 1024 + 1));
        TMPFS_MOUNT_OR_SKIP(disk);
        m_bed.useInstallDir(disk.filePath(QStringLiteral("small disk")));
        auto installer = InstallerBed::newInstaller();
        QVERIFY(m_bed.applyServerConfig(*installer));
        const QQueue<DownloadTask> tasks = installer->tasks();
        QVERIFY(m_bed.copyPublishedPackages(InstallerBed::newestVersion()));
        // The first volumes came before the launcher was closed: more than
        // the margin, and at least one volume is still to be fetched.
        qint64 held = 0;
        int kept = 0;
        // Volumes are kept from the first onward until more than twice the margin is held. With 1
        // MiB volumes, the first one already exceeds 256 KiB, so one volume is kept.
        while (kept < tasks.size() && held <= 2 * margin)
            held += tasks.at(kept++).fileSize;
        // At least one volume must still be missing, or there would be nothing to resume.
        QVERIFY2(kept < tasks.size(), qPrintable(QStringLiteral("%1 volumes").arg(tasks.size())));
        for (int i = kept; i < tasks.size(); ++i)
            QVERIFY(QFile::remove(tasks.at(i).filePath));
        // Free room is less than pack plus game, so a check against the whole download would
        // refuse. HasEnoughDiskSpace must still pass, and the game must install completely.
        QVERIFY(QStorageInfo(disk.path()).bytesAvailable() < whole + unpack);

        QVERIFY(installer->HasEnoughDiskSpace());
        QCOMPARE(installer->ContinueDownload(), Success);
        QTRY_COMPARE_WITH_TIMEOUT(installer->GetGameStatus(), ReadyToPlay, 120000);
        QCOMPARE(m_bed.gameFolderDifferences(InstallerBed::newestVersion()), QStringList());
        // No DiskFull report was raised along the way.
        QVERIFY(!m_bed.hasFailure(DiskSpaceCheck, DiskFull));
    }

    // The game folder's disk runs full while unpacking: a clear failure, the
    // half-unpacked game is not taken for an installed one.
    void diskFillsDuringUnpacking()
    {
        m_bed.newInstallDir(QStringLiteral("fills up"));
        TmpfsMount disk(QStringLiteral("96k"));
        TMPFS_MOUNT_OR_SKIP(disk);
        // Only the game folder lies on the small disk; the packages have room.
        QVERIFY(QFile::link(disk.path(), m_bed.gameDir()));
        auto installer = InstallerBed::newInstaller();
        QVERIFY(m_bed.applyServerConfig(*installer));
        QVERIFY(m_bed.copyPublishedPackages(InstallerBed::newestVersion()));
        const QString installedBefore = config()->value(kCurrentGameVersionKey);
        QSignalSpy statusSpy(installer.get(), &GameInstaller::gameStatusChange);

        QCOMPARE(installer->ContinueDownload(), Success);
        QTRY_COMPARE_WITH_TIMEOUT(installer->GetGameStatus(), NotInstalled, 60000);
        // The unpack fails with DiskFull after a single attempt, as the message states.
        QVERIFY(m_bed.hasFailure(ExtractFinished, DiskFull));
        // A second run on a full disk would only fill it again.
        QVERIFY(m_bed.failures().first().message.startsWith(QStringLiteral("Failed to extract after 1 attempts")));
        // One dialog, no ReadyToPlay, the installed version unchanged, and the packages kept.
        QCOMPARE(m_bed.dialogs().count(QStringLiteral("磁盘空间不足，游戏未能完整解压，请清理磁盘空间后重新下载")), 1);
        QVERIFY(!statuses(statusSpy).contains(ReadyToPlay));
        QCOMPARE(config()->value(kCurrentGameVersionKey), installedBefore);
        QVERIFY(QDir(m_bed.packageDir()).exists());
    }

    // Last: publishes a newer version, which every later test would see.
    void updateToNewerVersion()
    {
        m_bed.newInstallDir(QStringLiteral("update"));
        auto installer = InstallerBed::newInstaller();
        QSignalSpy statusSpy(installer.get(), &GameInstaller::gameStatusChange);
        // A full first installation provides an installed version to update from.
        installWholeGame(*installer, statusSpy);
        const qint64 oldVersion = InstallerBed::newestVersion();
        QCOMPARE(config()->value(kCurrentGameVersionKey), QString::number(oldVersion));

        // Building content again publishes the next version, which the version check then sees.
        QVERIFY2(m_bed.publisher().buildContent(), qPrintable(m_bed.publisher().lastError()));
        installer->CheckGameVersion();
        QCOMPARE(InstallerBed::newestVersion(), oldVersion + 1);
        // With the status set to Updating, the new list is loaded, and the spy is cleared so only
        // the update's statuses are seen.
        GameInstallerTestAccess::setStatus(installer, Updating);
        QCOMPARE(installer->LoadPackageList(installer->GetGameJsonUrlFromSource()), Success);
        statusSpy.clear();
        QCOMPARE(installer->DownloadGame(), Success);
        QTRY_VERIFY_WITH_TIMEOUT(
            installer->GetGameStatus() == ReadyToPlay || installer->GetGameStatus() == NotInstalled, kInstallTimeoutMs);
        QCOMPARE(installer->GetGameStatus(), ReadyToPlay);
        QCOMPARE(m_bed.gameFolderDifferences(oldVersion + 1), QStringList());
        QCOMPARE(config()->value(kCurrentGameVersionKey), QString::number(oldVersion + 1));
        QFile version(QDir(m_bed.gameDir()).filePath(QStringLiteral("version.txt")));
        QVERIFY(version.open(QIODevice::ReadOnly));
        // version.txt of the unpacked game names the new version.
        QVERIFY(version.readAll().contains(QByteArray::number(oldVersion + 1)));
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(m_bed.packageDir()).exists(), 30000);
    }
};

// A QCoreApplication drives the event loop; no GUI is created.
QTEST_GUILESS_MAIN(TestGameInstaller)
#include "tst_gameinstaller.moc"
