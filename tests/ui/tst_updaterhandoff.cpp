// The hand-off to the updater: the updater copied to its temporary name and
// started with four separate arguments, so a launcher folder with blanks
// reaches it whole. A stand-in updater records what it received.
#include "UiFixture.h"
#include "config/LauncherConfigurator.h"
#include "installer/UpdaterHandoff.h"
#include "platform/Constants.h"
#include "platform/Platform.h"

#include <QtTest>

using namespace Orvane;

// Each test function works in its own folder whose name contains blanks. The loaded config
// supplies the version and CDN address the updater must receive.
class TestUpdaterHandoff : public QObject
{
    Q_OBJECT

    UiFixture m_fixture;
    QString m_dir;

    // Builds names through Platform::executableName, so they match what UpdaterHandoff looks for
    // on each platform.
    QString updater(const QString &base) const { return m_dir + '/' + Platform::executableName(base); }

    // The marker comment identifies which file ended up at the temporary name. The script writes
    // each argument on its own line to args.tmp, then renames it to args.txt, so the polling test
    // never reads a half-written file.
    void writeStandIn(const QString &path, const QByteArray &marker)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n# " + marker +
                "\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args.tmp\"\n"
                "mv \"$(dirname \"$0\")/args.tmp\" \"$(dirname \"$0\")/args.txt\"\n");
        f.close();
        QVERIFY(f.setPermissions(f.permissions() | QFile::ExeOwner));
    }

private slots:
    void init()
    {
        // The folder name includes the current test function name, so one test's files never meet
        // another's.
        m_dir = m_fixture.path(QString("Orvane Launcher %1").arg(QTest::currentTestFunction()));
        QVERIFY(QDir().mkpath(m_dir));
        // newLauncherVersion and launcherCdnUrl become the first two arguments the updater must
        // receive.
        QVERIFY(m_fixture.loadConfig({{"pf", "3"},
                                      {"channel_id", "7"},
                                      {"logServerUrl", "http://127.0.0.1:9"},
                                      {"newLauncherVersion", "4"},
                                      {"launcherCdnUrl", "http://127.0.0.1:9/cdn/launcher"}}));
    }

    void fourArgumentsArriveWhole()
    {
        writeStandIn(updater("SelfUpdater"), "the updater");
        // A stale file already sits at the temporary name, and prepare must overwrite it; the
        // marker check below proves this.
        writeStandIn(updater("SelfUpdater_temp"), "a stale copy");
        UpdaterHandoff handoff(m_dir);
        const Failure failure = handoff.prepare();
        QVERIFY(!failure.isFailure());
        QCOMPARE(handoff.program(), updater("SelfUpdater_temp"));
        QFile copy(handoff.program());
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QVERIFY2(copy.readAll().contains("the updater"), "the stale copy must be replaced");
        QVERIFY(handoff.start());

        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_dir + "/args.txt"), 20000);
        QFile args(m_dir + "/args.txt");
        QVERIFY(args.open(QIODevice::ReadOnly));
        // SkipEmptyParts drops the empty piece after the final newline.
        const QStringList received = QString::fromUtf8(args.readAll()).split('\n', Qt::SkipEmptyParts);
        // There are exactly four lines: if the blank-containing folder were split, more lines
        // would arrive and the comparison would fail.
        const QStringList expected{"4", "http://127.0.0.1:9/cdn/launcher", m_dir,
                                   m_dir + '/' + Platform::executableName("OrvaneLauncher")};
        QCOMPARE(received, expected);
    }

    void missingUpdaterIsACopyFailure()
    {
        // No updater was written into this fresh folder. The failure's detail names the temporary
        // destination path, not the missing source.
        UpdaterHandoff handoff(m_dir);
        const Failure failure = handoff.prepare();
        QCOMPARE(failure.step, UpdaterCopy);
        QCOMPARE(failure.code, CopyFileFailed);
        QCOMPARE(failure.message, QString("Failed to copy Updater"));
        QCOMPARE(failure.detail, updater("SelfUpdater_temp"));
    }
};

QTEST_GUILESS_MAIN(TestUpdaterHandoff)
#include "tst_updaterhandoff.moc"
