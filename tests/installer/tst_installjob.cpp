// The installation as one job: the order of its steps, and a cancel in each
// of them against the local publisher, the real engine and the real 7-Zip.
#include "../support/GameInstallerTestAccess.h"
#include "InstallerBed.h"
#include "config/LauncherConfigurator.h"
#include "downloader/MultithreadedDownloader.h"
#include "installer/GameInstaller.h"
#include "installer/InstallJob.h"
#include "platform/Constants.h"
#include "platform/OwnedFolder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace Orvane;

namespace {

constexpr int kInstallTimeoutMs = 120000;

LauncherConfigurator *config()
{
    return LauncherConfigurator::instance();
}

QList<int> stages(const QSignalSpy &spy)
{
    QList<int> list;
    for (const QList<QVariant> &arguments : spy)
        list << arguments.at(0).toInt();
    return list;
}

qint64 bytesIn(const QString &dir)
{
    qint64 sum = 0;
    QDirIterator it(dir, QDir::Files);
    while (it.hasNext()) {
        it.next();
        sum += it.fileInfo().size();
    }
    return sum;
}

// Processes whose command line names `text` (the archiver unpacking into the
// game folder).
int processesNaming(const QString &text)
{
    int count = 0;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs);
    for (const QString &pid : pids) {
        QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text.toUtf8()))
            ++count;
    }
    return count;
}

} // namespace

class TestInstallJob : public QObject
{
    Q_OBJECT

    InstallerBed m_bed;

private slots:
    void initTestCase()
    {
        // Enough data, packed so that it unpacks slowly, for a cancel to
        // find each step at work.
        QVERIFY2(m_bed.start([](OrvanePublisher::BuildOptions &options) {
            options.gameDataBytes = 24 * 1024 * 1024;
            options.archiveMethod = QStringLiteral("PPMd");
        }),
                 qPrintable(m_bed.publisher().lastError()));
    }

    void init() { m_bed.clearRecords(); }

    // The steps each way of starting runs, in order; skipped ones are not
    // announced.
    void sequence_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("fresh installation")
            << "download" << QList<int>{InstallJob::SpaceCheck, InstallJob::Download, InstallJob::Unpack};
        QTest::newRow("resumed, every package whole")
            << "resume whole" << QList<int>{InstallJob::PackageCheck, InstallJob::Unpack};
        QTest::newRow("resumed, one package damaged")
            << "resume damaged"
            << QList<int>{InstallJob::PackageCheck, InstallJob::SpaceCheck, InstallJob::Download, InstallJob::Unpack};
    }

    void sequence()
    {
        QFETCH(QString, start);
        QFETCH(QList<int>, expected);
        m_bed.newInstallDir(QStringLiteral("sequence ") + start);
        auto installer = InstallerBed::newInstaller();
        QVERIFY(m_bed.applyServerConfig(*installer));
        QSignalSpy stageSpy(installer->installJob(), &InstallJob::stageChanged);
        QSignalSpy progressSpy(installer->installJob(), &InstallJob::progress);
        QSignalSpy finished(installer->installJob(), &InstallJob::finished);
        if (start == QLatin1String("download")) {
            GameInstallerTestAccess::setStatus(installer, Downloading);
            QCOMPARE(installer->DownloadGame(), Success);
        } else {
            QVERIFY(m_bed.copyPublishedPackages(InstallerBed::newestVersion()));
            if (start == QLatin1String("resume damaged"))
                QVERIFY(InstallerBed::damage(installer->tasks().first().filePath));
            QCOMPARE(installer->ContinueDownload(), Success);
        }
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kInstallTimeoutMs);
        QCOMPARE(stages(stageSpy), expected);
        QCOMPARE(installer->GetGameStatus(), ReadyToPlay);
        QVERIFY(!installer->installJob()->isRunning());
        QCOMPARE(m_bed.gameFolderDifferences(InstallerBed::newestVersion()), QStringList());
        // Progress is told by stage, in the order of the stages.
        int lastStage = -1;
        for (const QList<QVariant> &arguments : progressSpy) {
            QVERIFY(arguments.at(0).toInt() >= lastStage);
            lastStage = arguments.at(0).toInt();
        }
        QCOMPARE(lastStage, int(InstallJob::Unpack));
        QVERIFY(m_bed.failures().isEmpty());
    }

    // A cancel in each step: the step's work ends, what was fetched stays
    // for a later resumption, nothing is recorded as installed, and the main
    // button offers the download again.
    void cancelInEachStage_data()
    {
        QTest::addColumn<int>("stage");
        QTest::newRow("download") << int(InstallJob::Download);
        QTest::newRow("package check") << int(InstallJob::PackageCheck);
        QTest::newRow("unpacking") << int(InstallJob::Unpack);
    }

    void cancelInEachStage()
    {
        QFETCH(int, stage);
        m_bed.newInstallDir(QStringLiteral("cancel %1").arg(stage));
        auto installer = InstallerBed::newInstaller();
        QVERIFY(m_bed.applyServerConfig(*installer));
        const QString versionBefore = config()->value(kCurrentGameVersionKey);
        InstallJob *job = installer->installJob();
        QSignalSpy cancelled(job, &InstallJob::cancelled);
        QSignalSpy finished(job, &InstallJob::finished);
        QSignalSpy verified(installer.get(), &GameInstaller::packagesVerified);
        QSignalSpy extractProgress(installer.get(), &GameInstaller::extractProgress);

        if (stage == InstallJob::Download) {
            // Slow enough to be caught with part of the packages on disk.
            installer->setSpeedLimit(1024 * 1024);
            GameInstallerTestAccess::setStatus(installer, Downloading);
            QCOMPARE(installer->DownloadGame(), Success);
            QTRY_VERIFY_WITH_TIMEOUT(installer->downloader()->fetchedBytes() > 1024 * 1024, kInstallTimeoutMs);
            QCOMPARE(job->stage(), InstallJob::Download);
            installer->CancelInstallation();
        } else if (stage == InstallJob::PackageCheck) {
            QVERIFY(m_bed.copyPublishedPackages(InstallerBed::newestVersion()));
            QCOMPARE(installer->ContinueDownload(), Success);
            QCOMPARE(job->stage(), InstallJob::PackageCheck);
            QCOMPARE(installer->GetGameStatus(), Verifying);
            installer->CancelInstallation();
        } else {
            QVERIFY(m_bed.copyPublishedPackages(InstallerBed::newestVersion()));
            // Out of the progress handler: the archiver is at work then.
            const auto once = connect(installer.get(), &GameInstaller::extractProgress, this, [&installer] {
                QTimer::singleShot(0, installer.get(), &GameInstaller::CancelInstallation);
            });
            QCOMPARE(installer->ContinueDownload(), Success);
            QTRY_VERIFY_WITH_TIMEOUT(cancelled.count() == 1 || finished.count() == 1, kInstallTimeoutMs);
            disconnect(once);
        }

        QCOMPARE(cancelled.count(), 1);
        QVERIFY(!job->isRunning());
        QCOMPARE(job->stage(), InstallJob::Idle);
        QCOMPARE(installer->GetGameStatus(), NotInstalled);
        QCOMPARE(config()->value(kGameStatusKey), QString::number(NotInstalled));
        const qint64 fetched = installer->downloader()->fetchedBytes();
        const int progressSeen = extractProgress.count();
        // Whatever ran has stopped: no more bytes, no check result, no
        // archiver output, no archiver process.
        QTest::qWait(1500);
        QCOMPARE(installer->downloader()->fetchedBytes(), fetched);
        QVERIFY(installer->downloader()->downloadState() != AbstractMission::Running);
        QCOMPARE(verified.count(), 0 + (stage == InstallJob::Unpack ? 1 : 0));
        QCOMPARE(extractProgress.count(), progressSeen);
        QCOMPARE(processesNaming(m_bed.gameDir()), 0);
        QCOMPARE(finished.count(), 0);
        // Nothing recorded as installed.
        QCOMPARE(config()->value(kCurrentGameVersionKey), versionBefore);
        // The packages stay, in the launcher's own folder.
        QVERIFY(OwnedFolder::isOwned(m_bed.packageDir()));
        if (stage == InstallJob::Download) {
            QVERIFY(bytesIn(m_bed.packageDir()) > 0);
            QVERIFY(!installer->PackagesComplete());
            QVERIFY(!QDir(m_bed.gameDir()).exists());
        } else {
            QVERIFY(installer->PackagesComplete());
        }
        QVERIFY(m_bed.failures().isEmpty());
        QVERIFY(m_bed.dialogs().messages().isEmpty());

        // A later resumption picks up what is there: a cancelled download is
        // not fetched from the start again.
        installer->setSpeedLimit(0);
        const qint64 fetchedBefore = installer->downloader()->fetchedBytes();
        QCOMPARE(installer->ContinueDownload(), Success);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kInstallTimeoutMs);
        QCOMPARE(installer->GetGameStatus(), ReadyToPlay);
        QCOMPARE(m_bed.gameFolderDifferences(InstallerBed::newestVersion()), QStringList());
        const qint64 fetchedAgain = installer->downloader()->fetchedBytes() - fetchedBefore;
        if (stage == InstallJob::Download)
            QVERIFY2(
                fetchedAgain < installer->wholePackSize() - 1024 * 1024,
                qPrintable(QStringLiteral("%1 of %2 fetched again").arg(fetchedAgain).arg(installer->wholePackSize())));
        else
            QCOMPARE(fetchedAgain, 0);
    }

    // Nothing under way: a cancel changes nothing.
    void cancelWithoutJob()
    {
        m_bed.newInstallDir(QStringLiteral("idle"));
        auto installer = InstallerBed::newInstaller();
        QVERIFY(m_bed.applyServerConfig(*installer));
        GameInstallerTestAccess::setStatus(installer, ReadyToPlay);
        QSignalSpy cancelled(installer->installJob(), &InstallJob::cancelled);
        installer->CancelInstallation();
        QCOMPARE(cancelled.count(), 0);
        QCOMPARE(installer->GetGameStatus(), ReadyToPlay);
    }
};

QTEST_MAIN(TestInstallJob)
#include "tst_installjob.moc"
