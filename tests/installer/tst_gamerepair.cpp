// Verifying and repairing the installed game against the local publisher: the
// published game unpacked by the real 7-Zip, files damaged or removed, and the
// repair fetching archive volumes from the publisher's CDN.
#include "../support/GameInstallerTestAccess.h"
#include "InstallerBed.h"
#include "config/LauncherConfigurator.h"
#include "downloader/MultithreadedDownloader.h"
#include "installer/GameInstaller.h"
#include "installer/GameRepair.h"
#include "platform/Constants.h"
#include "platform/OwnedFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

#include <sys/stat.h>

#include <memory>

using namespace Orvane;

namespace {

constexpr int kRepairTimeoutMs = 120000;

LauncherConfigurator *config()
{
    return LauncherConfigurator::instance();
}

// What tells whether a file was written again: its inode (a new file from the
// archiver) and its modification time (a file rewritten in place).
struct Identity
{
    quint64 inode = 0;
    qint64 mtimeNs = 0;
    bool operator==(const Identity &other) const { return inode == other.inode && mtimeNs == other.mtimeNs; }
};

Identity identityOf(const QString &path)
{
    struct stat info
    { };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return {quint64(info.st_ino), qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

QStringList gameFiles(const QString &gameDir)
{
    QStringList files;
    QDirIterator it(gameDir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(gameDir).relativeFilePath(it.next());
    files.sort();
    return files;
}

} // namespace

class TestGameRepair : public QObject
{
    Q_OBJECT

    InstallerBed m_bed;

    // The published version 1 installed in a fresh folder, as after an
    // installation: game folder, installed version, status.
    std::unique_ptr<GameInstaller> installedGame(const QString &folder)
    {
        m_bed.newInstallDir(folder);
        auto installer = std::make_unique<GameInstaller>();
        installer->setArchiverDirectory(QStringLiteral(ORVANE_BIN_DIR));
        if (!m_bed.applyServerConfig(*installer) || !m_bed.unpackPublishedGame(1))
            return nullptr;
        config()->setValue(kCurrentGameVersionKey, QStringLiteral("1"));
        GameInstallerTestAccess::setStatus(installer, ReadyToPlay);
        return installer;
    }

    int publishedVolumeCount() const
    {
        return QDir(m_bed.layout().gameVersionDir(1))
            .entryList({OrvanePublisher::ContentLayout::archiveBaseName() + QStringLiteral(".*")}, QDir::Files)
            .size();
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_bed.start(), qPrintable(m_bed.publisher().lastError()));
        // The repair's interest is an archive of several volumes.
        QVERIFY(publishedVolumeCount() >= 3);
    }

    void init()
    {
        m_bed.clearRecords();
        m_bed.publisher().service()->faults()->clear();
    }

    void repairsDamagedAndMissingFiles_data()
    {
        QTest::addColumn<QStringList>("damaged");
        QTest::addColumn<QStringList>("removed");
        QTest::addColumn<bool>("allVolumes");
        // The data file's block spans the archive, the executable's lies at
        // its end: restoring the executable alone needs the last volumes (its
        // block and the closing header) and the start header's 32 bytes.
        QTest::newRow("damaged executable, missing version file")
            << QStringList{"Veyrun.exe"} << QStringList{"version.txt"} << true;
        QTest::newRow("damaged executable only") << QStringList{"Veyrun.exe"} << QStringList() << false;
        QTest::newRow("missing data file in a folder") << QStringList() << QStringList{"Data/world.dat"} << true;
    }

    void repairsDamagedAndMissingFiles()
    {
        QFETCH(QStringList, damaged);
        QFETCH(QStringList, removed);
        QFETCH(bool, allVolumes);
        auto installer = installedGame(QStringLiteral("repair game"));
        QVERIFY(installer);
        const QDir game(m_bed.gameDir());
        const QStringList all = gameFiles(game.path());
        QVERIFY(all.size() >= 4);
        for (const QString &name : damaged)
            QVERIFY(InstallerBed::damage(game.filePath(name)));
        for (const QString &name : removed)
            QVERIFY(QFile::remove(game.filePath(name)));
        QCOMPARE(m_bed.gameFolderDifferences(1).size(), damaged.size() + removed.size());
        // Old enough that a rewrite within the same clock tick still shows.
        QTest::qWait(20);
        QMap<QString, Identity> untouched;
        for (const QString &name : all) {
            if (!damaged.contains(name) && !removed.contains(name))
                untouched.insert(name, identityOf(game.filePath(name)));
        }

        // A killed repair left a volume of the right size but wrong content.
        const DownloadTask lastVolume = GameRepair::archiveVolumes(installer->tasks()).last();
        const QString leftover =
            QDir(QDir(m_bed.installDir()).filePath("repair")).filePath(QFileInfo(lastVolume.filePath).fileName());
        QVERIFY(OwnedFolder::prepare(QFileInfo(leftover).path(), {QFileInfo(leftover).fileName()}));
        QFile stale(leftover);
        QVERIFY(stale.open(QIODevice::WriteOnly) && stale.resize(lastVolume.fileSize));
        stale.close();

        QSignalSpy finished(installer.get(), &GameInstaller::verifyFinished);
        QSignalSpy progress(installer.get(), &GameInstaller::verifyProgress);
        QSignalSpy fetchedTask(installer->repair()->downloader(), &MultithreadedDownloader::startTaskSignal);
        QCOMPARE(installer->VerifyGameFiles(), Success);
        // The check runs on a worker thread: the call is back before it ends.
        QVERIFY(installer->IsVerifyingGameFiles());
        QCOMPARE(finished.count(), 0);
        // No start of the game halfway through a repair.
        installer->StartGame();
        QCOMPARE(installer->GetGameStatus(), ReadyToPlay);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kRepairTimeoutMs);

        const int found = damaged.size() + removed.size();
        QCOMPARE(finished.first().at(0).toInt(), found);
        QCOMPARE(finished.first().at(1).toInt(), found);
        QCOMPARE(m_bed.gameFolderDifferences(1), QStringList());
        for (auto it = untouched.cbegin(); it != untouched.cend(); ++it)
            QVERIFY2(identityOf(game.filePath(it.key())) == it.value(), qPrintable(it.key() + " was written"));
        QCOMPARE(gameFiles(game.path()), all);

        QStringList fetched;
        for (const QList<QVariant> &arguments : qAsConst(fetchedTask))
            fetched << QFileInfo(arguments.at(0).value<DownloadTask>().filePath).fileName();
        const QString firstVolume = OrvanePublisher::ContentLayout::archiveBaseName() + QStringLiteral(".001");
        if (allVolumes) {
            QCOMPARE(fetched.size(), publishedVolumeCount());
        } else {
            // The start header came by a Range request; the volume itself was not needed.
            QVERIFY2(!fetched.contains(firstVolume), qPrintable(fetched.join(' ')));
            QVERIFY2(fetched.size() < publishedVolumeCount() - 1, qPrintable(fetched.join(' ')));
        }
        QCOMPARE(fetched.size(), QSet<QString>(fetched.cbegin(), fetched.cend()).size());

        QVERIFY(!progress.isEmpty());
        QVERIFY(m_bed.failures().isEmpty());
        QCOMPARE(installer->GetGameStatus(), ReadyToPlay);
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(QDir(m_bed.installDir()).filePath("repair")).exists(), 30000);
    }

    // A CDN that refuses the start header's Range request: the first volume
    // comes whole through the engine instead, and the repair still succeeds.
    void startHeaderFromTheWholeFirstVolume()
    {
        auto installer = installedGame(QStringLiteral("no range"));
        QVERIFY(installer);
        QVERIFY(InstallerBed::damage(QDir(m_bed.gameDir()).filePath(QStringLiteral("Veyrun.exe"))));
        QSignalSpy finished(installer.get(), &GameInstaller::verifyFinished);
        QSignalSpy fetchedTask(installer->repair()->downloader(), &MultithreadedDownloader::startTaskSignal);
        QCOMPARE(installer->VerifyGameFiles(), Success);
        // The documents are in; the next package request is the Range request.
        QString error;
        QVERIFY(m_bed.publisher().service()->faults()->add(QStringLiteral("error500=cdn@1"), &error));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kRepairTimeoutMs);
        QCOMPARE(finished.first().at(1).toInt(), 1);
        QCOMPARE(QFileInfo(fetchedTask.first().at(0).value<DownloadTask>().filePath).fileName(),
                 OrvanePublisher::ContentLayout::archiveBaseName() + QStringLiteral(".001"));
        QCOMPARE(m_bed.gameFolderDifferences(1), QStringList());
    }

    // Cut transfers are resumed; a volume that never matches its MD5 ends the
    // repair with nothing restored, reported, and nothing written to the game.
    void faultsWhileFetching_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("beforeDocuments");
        QTest::addColumn<int>("fixed");
        QTest::newRow("drop") << "drop=30000@2" << false << 1;
        QTest::newRow("wrong-md5") << "wrong-md5" << true << 0;
    }

    void faultsWhileFetching()
    {
        QFETCH(QString, fault);
        QFETCH(bool, beforeDocuments);
        QFETCH(int, fixed);
        auto installer = installedGame(QStringLiteral("fetch faults"));
        QVERIFY(installer);
        const QString world = QDir(m_bed.gameDir()).filePath(QStringLiteral("Data/world.dat"));
        QVERIFY(QFile::remove(world));
        QSignalSpy finished(installer.get(), &GameInstaller::verifyFinished);
        QString error;
        if (beforeDocuments)
            QVERIFY(m_bed.publisher().service()->faults()->add(fault, &error));
        QCOMPARE(installer->VerifyGameFiles(), Success);
        if (!beforeDocuments)
            QVERIFY(m_bed.publisher().service()->faults()->add(fault, &error));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kRepairTimeoutMs);
        QCOMPARE(finished.first().at(0).toInt(), 1);
        QCOMPARE(finished.first().at(1).toInt(), fixed);
        QCOMPARE(QFile::exists(world), fixed == 1);
        if (fixed == 0)
            QVERIFY(m_bed.hasFailure(GameDownload, NetworkError));
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(QDir(m_bed.installDir()).filePath("repair")).exists(), 30000);
    }

    // A CDN that cuts every transfer: the repair gives up after the engine's
    // bounded retries, reports it and ends with nothing restored; the engine
    // asks for nothing more afterwards.
    void cdnDropsEveryTransfer()
    {
        auto installer = installedGame(QStringLiteral("drops every transfer"));
        QVERIFY(installer);
        const QString world = QDir(m_bed.gameDir()).filePath(QStringLiteral("Data/world.dat"));
        QVERIFY(QFile::remove(world));
        QSignalSpy finished(installer.get(), &GameInstaller::verifyFinished);
        QSignalSpy cancelled(installer.get(), &GameInstaller::verifyCancelled);
        QSignalSpy fetchedTask(installer->repair()->downloader(), &MultithreadedDownloader::startTaskSignal);
        QCOMPARE(installer->VerifyGameFiles(), Success);
        // The documents are in; every package transfer from now on is cut.
        QString error;
        QVERIFY(m_bed.publisher().service()->faults()->add(QStringLiteral("drop=0"), &error));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kRepairTimeoutMs);
        QCOMPARE(finished.first().at(0).toInt(), 1);
        QCOMPARE(finished.first().at(1).toInt(), 0);
        QVERIFY(m_bed.hasFailure(GameDownload, NetworkError));
        // The player was told.
        QVERIFY(!m_bed.dialogs().messages().isEmpty());
        QVERIFY(!installer->IsVerifyingGameFiles());
        QVERIFY(!QFile::exists(world));
        const int attempts = fetchedTask.count();
        QTest::qWait(5000);
        QCOMPARE(fetchedTask.count(), attempts);
        QCOMPARE(installer->repair()->downloader()->state() == AbstractMission::Running, false);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(cancelled.count(), 0);
        QCOMPARE(installer->GetGameStatus(), ReadyToPlay);
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(QDir(m_bed.installDir()).filePath("repair")).exists(), 30000);
    }

    void intactGameFetchesNothing()
    {
        auto installer = installedGame(QStringLiteral("intact game"));
        QVERIFY(installer);
        QSignalSpy finished(installer.get(), &GameInstaller::verifyFinished);
        QSignalSpy fetchedTask(installer->repair()->downloader(), &MultithreadedDownloader::startTaskSignal);
        QCOMPARE(installer->VerifyGameFiles(), Success);
        // The documents are in; any package transfer from now on would fail.
        QString error;
        QVERIFY(m_bed.publisher().service()->faults()->add(QStringLiteral("error500=cdn"), &error));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kRepairTimeoutMs);
        QCOMPARE(finished.first().at(0).toInt(), 0);
        QCOMPARE(finished.first().at(1).toInt(), 0);
        QCOMPARE(fetchedTask.count(), 0);
        QVERIFY(m_bed.failures().isEmpty());
    }

    void refusedOrUnavailable_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("installedVersion");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("code");
        QTest::newRow("game not installed") << int(NotInstalled) << "1"
                                            << "" << int(NotAvailable);
        QTest::newRow("download under way") << int(Downloading) << "1"
                                            << "" << int(NotAvailable);
        QTest::newRow("installed version no longer published") << int(ReadyToPlay) << "77"
                                                               << "" << int(GameVersionInvalid);
        QTest::newRow("manifest names no file list") << int(UpdateAvailable) << "1"
                                                     << "missing-key=file_list_path" << int(JsonInvalid);
        // The manifest is whole; the file list is a package transfer, cut.
        QTest::newRow("file list cut short") << int(ReadyToPlay) << "1"
                                             << "drop=10" << int(JsonInvalid);
    }

    void refusedOrUnavailable()
    {
        QFETCH(int, status);
        QFETCH(QString, installedVersion);
        QFETCH(QString, fault);
        QFETCH(int, code);
        auto installer = installedGame(QStringLiteral("refused"));
        QVERIFY(installer);
        GameInstallerTestAccess::setStatus(installer, GameStatus(status));
        config()->setValue(kCurrentGameVersionKey, installedVersion);
        QString error;
        if (!fault.isEmpty())
            QVERIFY2(m_bed.publisher().service()->faults()->add(fault, &error), qPrintable(error));
        QSignalSpy finished(installer.get(), &GameInstaller::verifyFinished);
        QCOMPARE(int(installer->VerifyGameFiles()), code);
        QVERIFY(!installer->IsVerifyingGameFiles());
        if (code == NotAvailable)
            QVERIFY(m_bed.failures().isEmpty());
        else
            QVERIFY(m_bed.hasFailure(PackageListReceived, ErrorCode(code)));
        QTest::qWait(100);
        QCOMPARE(finished.count(), 0);
        QCOMPARE(installer->GetGameStatus(), GameStatus(status));
    }

    // Cancelled while fetching: nothing more is written, the folder of the
    // fetched volumes goes, and the result never arrives.
    void cancelledRepair()
    {
        auto installer = installedGame(QStringLiteral("cancelled"));
        QVERIFY(installer);
        QVERIFY(QFile::remove(QDir(m_bed.gameDir()).filePath(QStringLiteral("Data/world.dat"))));
        QString error;
        // Slow package transfers keep the repair in its fetching stage.
        QVERIFY(m_bed.publisher().service()->faults()->add(QStringLiteral("stall=1000:20000"), &error));
        QSignalSpy finished(installer.get(), &GameInstaller::verifyFinished);
        QSignalSpy cancelled(installer.get(), &GameInstaller::verifyCancelled);
        QSignalSpy progress(installer.get(), &GameInstaller::verifyProgress);
        QCOMPARE(installer->VerifyGameFiles(), Success);
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(progress.cbegin(), progress.cend(),
                                             [](const QList<QVariant> &arguments) {
                                                 return arguments.at(0).toInt() == GameRepair::Fetching;
                                             }),
                                 kRepairTimeoutMs);
        installer->CancelVerifyGameFiles();
        QCOMPARE(cancelled.count(), 1);
        QVERIFY(!installer->IsVerifyingGameFiles());
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(QDir(m_bed.installDir()).filePath("repair")).exists(), 30000);
        QTest::qWait(200);
        QCOMPARE(finished.count(), 0);
        QVERIFY(!QFile::exists(QDir(m_bed.gameDir()).filePath(QStringLiteral("Data/world.dat"))));
    }

    // Last: publishes a newer version. An older installed game waiting for
    // its update is repaired from its own version's files, not the newest.
    void olderInstalledVersionRepairedFromItsOwnFiles()
    {
        auto installer = installedGame(QStringLiteral("older version"));
        QVERIFY(installer);
        QVERIFY2(m_bed.publisher().buildContent(), qPrintable(m_bed.publisher().lastError()));
        installer->CheckGameVersion();
        QCOMPARE(config()->value(kNewGameVersionKey), QStringLiteral("2"));
        GameInstallerTestAccess::setStatus(installer, UpdateAvailable);
        QVERIFY(QFile::remove(QDir(m_bed.gameDir()).filePath(QStringLiteral("version.txt"))));
        QSignalSpy finished(installer.get(), &GameInstaller::verifyFinished);
        QCOMPARE(installer->VerifyGameFiles(), Success);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kRepairTimeoutMs);
        QCOMPARE(finished.first().at(1).toInt(), 1);
        QCOMPARE(m_bed.gameFolderDifferences(1), QStringList());
        QCOMPARE(installer->GetGameStatus(), UpdateAvailable);
        QCOMPARE(config()->value(kCurrentGameVersionKey), QStringLiteral("1"));
    }
};

QTEST_GUILESS_MAIN(TestGameRepair)
#include "tst_gamerepair.moc"
