// SelfUpdater as the launcher starts it: a real process with four arguments, against
// the local publisher service (or the test server for range faults), restarting a
// stand-in launcher that records the argument it was given.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "../support/LauncherSandbox.h"
#include "../support/TmpfsMount.h"
#include "PackageDownload.h"
#include "PublisherFixture.h"
#include "SelfUpdater.h"
#include "TestFiles.h"
#include "TestHttpServer.h"
#include "UpdaterFixture.h"

#include <csignal>

using namespace UpdaterTest;

class TestSelfUpdater : public QObject, public UpdaterFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void updatesAndRestartsWithNewVersion();
    void versionGivenToLauncher_data();
    void versionGivenToLauncher();
    void upperCaseDigestIsAccepted();
    void packageConfigurationNeverReplacesUsers_data();
    void packageConfigurationNeverReplacesUsers();
    void refusedPackageLeavesLauncherAlone_data();
    void refusedPackageLeavesLauncherAlone();
    void copyFailingHalfwayIsRolledBack();
    void interruptedUpdateIsUndone();
    void realLauncherStoresNewVersion();
    void cannotActRestartsWithMinusOne_data();
    void cannotActRestartsWithMinusOne();
    void interruptedDownloadStillUpdates_data();
    void interruptedDownloadStillUpdates();
    void shiftedRangeNeverCorruptsPackage();
    void failedDownloadRestartsWithMinusOne_data();
    void failedDownloadRestartsWithMinusOne();
    void silentTransferIsContinuedAfterThirtySeconds();
    void silentVersionServerRestartsWithMinusOne();
    void silentVersionAttemptLastsFifteenSeconds();

private:
    // The updater's test build with shorter waits takes the place of the copy
    // the launcher made; its environment names the waits.
    QProcessEnvironment useShortWaits(const QString &name, int ms);
};

QProcessEnvironment TestSelfUpdater::useShortWaits(const QString &name, int ms)
{
    const QString copy = m_launcherDir + QStringLiteral("/SelfUpdater_temp");
    QFile::remove(copy);
    if (!copyProgram(QStringLiteral(ORVANE_TEST_SELFUPDATER), copy))
        qWarning("cannot copy the updater's test build to %s", qPrintable(copy));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(name, QString::number(ms));
    return environment;
}

void TestSelfUpdater::initTestCase()
{
    checkPrograms();
}

void TestSelfUpdater::init()
{
    setUpFixture();
}

void TestSelfUpdater::cleanup()
{
    tearDownFixture();
}

void TestSelfUpdater::updatesAndRestartsWithNewVersion()
{
    // The package brings its own archiver, a file where the launcher has a link.
    QVERIFY(writeFile(m_source + QStringLiteral("/7z"), "#!/bin/sh\necho archiver of 7\n"));
    publish();
    const QString archiver = m_root->filePath(QStringLiteral("archiver/7z"));
    const QByteArray archiverBefore = readFile(archiver);
    const QMap<QString, QByteArray> published = snapshot(m_source);
    runUpdater(standardArguments());

    QCOMPARE(launcherStarts(m_launcherDir), QStringList{"7"});
    const QMap<QString, QByteArray> after = snapshot(m_launcherDir);
    for (auto it = published.cbegin(); it != published.cend(); ++it)
        QCOMPARE(after.value(it.key()), it.value());
    QCOMPARE(readFile(m_launcherDir + QStringLiteral("/configure.dll")), kUserConfiguration);
    QCOMPARE(readFile(m_launcherDir + QStringLiteral("/user-notes.txt")), QByteArray("not part of any package\n"));
    // The link was replaced, never written through.
    QVERIFY(readFile(archiver) == archiverBefore);
    // Package and backup gone; nothing else left behind.
    QStringList expected = published.keys() + QStringList{"configure.dll", "user-notes.txt", "SelfUpdater_temp"};
    expected.sort();
    QCOMPARE(after.keys(), expected);

    const QStringList log = updaterLog(m_launcherDir).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(log.size() > 6);
    const QStringList arguments{'"' + m_launcherDir + "/SelfUpdater_temp\"", "\"3\"", '"' + cdnUrl() + '"',
                                '"' + m_launcherDir + '"', '"' + m_launcherDir + "/OrvaneLauncher\""};
    QCOMPARE(log.mid(0, 5), arguments);
    QVERIFY2(log.at(5).startsWith("versionUrl :  QUrl(\"" + cdnUrl() + "/version/version.json?data=3&sign=&time="),
             qPrintable(log.at(5)));
    QCOMPARE(log.mid(log.size() - 2), QStringList({"更新完成", "exePath :  \"" + m_launcherDir + "/OrvaneLauncher\""}));
}

void TestSelfUpdater::versionGivenToLauncher_data()
{
    QTest::addColumn<QJsonValue>("packageVersion");
    QTest::addColumn<QString>("argument");
    QTest::newRow("text") << QJsonValue("8") << "8";
    // Never an empty or made-up version: the one the launcher handed over stays.
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << "3";
    QTest::newRow("not a number") << QJsonValue("seven") << "3";
}

void TestSelfUpdater::versionGivenToLauncher()
{
    QFETCH(QJsonValue, packageVersion);
    QFETCH(QString, argument);
    editVersionDocument([&packageVersion](QJsonObject &d) {
        d.remove("packageVersion");
        if (!packageVersion.isUndefined())
            d.insert("packageVersion", packageVersion);
    });
    runUpdater(standardArguments());

    QCOMPARE(launcherStarts(m_launcherDir), QStringList{argument});
    QCOMPARE(readFile(m_launcherDir + QStringLiteral("/version.txt")), QByteArray("7\n"));
}

// The version document's MD5 is judged by the same rule as every other
// digest: letter case does not matter.
void TestSelfUpdater::upperCaseDigestIsAccepted()
{
    editVersionDocument([](QJsonObject &d) { d.insert("md5", d.value("md5").toString().toUpper()); });
    runUpdater(standardArguments());

    QCOMPARE(launcherStarts(m_launcherDir), QStringList{"7"});
    QCOMPARE(readFile(m_launcherDir + QStringLiteral("/version.txt")), QByteArray("7\n"));
}

void TestSelfUpdater::packageConfigurationNeverReplacesUsers_data()
{
    QTest::addColumn<bool>("userHasOne");
    QTest::newRow("the user's configuration stays") << true;
    QTest::newRow("created when the user has none") << false;
}

void TestSelfUpdater::packageConfigurationNeverReplacesUsers()
{
    QFETCH(bool, userHasOne);
    const QByteArray packaged = "configuration from the package\n";
    QVERIFY(writeFile(m_source + QStringLiteral("/configure.dll"), packaged));
    QVERIFY(writeFile(m_source + QStringLiteral("/plugins/configure.dll"), packaged));
    publishPackedFrom(m_source);
    if (!userHasOne)
        QVERIFY(QFile::remove(m_launcherDir + QStringLiteral("/configure.dll")));
    runUpdater(standardArguments());

    QCOMPARE(launcherStarts(m_launcherDir), QStringList{"7"});
    QCOMPARE(readFile(m_launcherDir + QStringLiteral("/configure.dll")), userHasOne ? kUserConfiguration : packaged);
    QCOMPARE(readFile(m_launcherDir + QStringLiteral("/plugins/configure.dll")), packaged);
    QCOMPARE(readFile(m_launcherDir + QStringLiteral("/version.txt")), QByteArray("7\n"));
}

void TestSelfUpdater::refusedPackageLeavesLauncherAlone_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("logged");
    QTest::newRow("wrong MD5 in the version document") << "wrong md5"
                                                       << "Download failed: ";
    QTest::newRow("package swapped on the CDN") << "swapped"
                                                << "Download failed: ";
    QTest::newRow("version document without md5") << "no md5"
                                                  << "version document names no package";
    QTest::newRow("MD5 one digit short") << "short md5"
                                         << "version document names no package";
    QTest::newRow("version document without package name") << "no name"
                                                           << "version document names no package";
}

void TestSelfUpdater::refusedPackageLeavesLauncherAlone()
{
    QFETCH(QString, fault);
    QFETCH(QString, logged);
    if (fault == "wrong md5") {
        editVersionDocument([](QJsonObject &d) { d.insert("md5", QString(32, QLatin1Char('0'))); });
    } else if (fault == "swapped") {
        // Same size, different content: only the checksum can tell.
        QByteArray bytes = readFile(publishedPackage());
        bytes[bytes.size() / 2] = char(bytes.at(bytes.size() / 2) ^ 0x5A);
        QVERIFY(writeFile(publishedPackage(), bytes));
    } else if (fault == "no md5") {
        editVersionDocument([](QJsonObject &d) { d.remove("md5"); });
    } else if (fault == "short md5") {
        editVersionDocument([](QJsonObject &d) { d.insert("md5", d.value("md5").toString().left(31)); });
    } else {
        editVersionDocument([](QJsonObject &d) { d.remove("launcher_name"); });
    }
    const QMap<QString, QByteArray> before = snapshot(m_launcherDir);
    runUpdater(standardArguments());

    QCOMPARE(launcherStarts(m_launcherDir), QStringList{"-1"});
    // Byte for byte as before; the refused package is not kept either.
    QCOMPARE(snapshot(m_launcherDir), before);
    QVERIFY2(updaterLog(m_launcherDir).contains(logged), qPrintable(updaterLog(m_launcherDir)));
    QVERIFY(updaterLog(m_launcherDir).endsWith("更新完成\nexePath :  \"" + m_launcherDir + "/OrvaneLauncher\"\n"));
}

// The launcher folder is a small real disk: the package's big file does not fit, so
// the copy fails after the other files were already replaced.
void TestSelfUpdater::copyFailingHalfwayIsRolledBack()
{
    // Copied last: by then files were replaced and the sub-folders created, and all of
    // it has to be undone.
    QVERIFY(writeFile(m_source + QStringLiteral("/zz-big.bin"), QByteArray(4 * 1024 * 1024, '\0')));
    QVERIFY(writeFile(m_source + QStringLiteral("/a-first.txt"), "new first\n"));
    QVERIFY(writeFile(m_source + QStringLiteral("/z-last.txt"), "new last\n"));
    publish();
    TmpfsMount disk(QStringLiteral("2m"));
    TMPFS_MOUNT_OR_SKIP(disk);
    const QString tiny = disk.path();
    m_launcherDir = tiny;
    QVERIFY(copyProgram(QStringLiteral(ORVANE_LAUNCHER_STANDIN), tiny + QStringLiteral("/OrvaneLauncher")));
    QVERIFY(writeFile(tiny + QStringLiteral("/configure.dll"), kUserConfiguration));
    QVERIFY(writeFile(tiny + QStringLiteral("/version.txt"), "6\n"));
    QVERIFY(writeFile(tiny + QStringLiteral("/a-first.txt"), "old first\n"));
    QVERIFY(writeFile(tiny + QStringLiteral("/z-last.txt"), "old last\n"));
    QVERIFY(QFile::link(QStringLiteral(ORVANE_BIN_DIR "/7z"), tiny + QStringLiteral("/7z")));
    // The updater itself does not fit on that disk; it runs from beside it.
    const QString updater = m_root->filePath(QStringLiteral("SelfUpdater_temp"));
    QVERIFY(copyProgram(QStringLiteral(ORVANE_SELFUPDATER), updater));
    const QMap<QString, QByteArray> before = snapshot(tiny);
    runUpdater(standardArguments(), updater);

    QCOMPARE(launcherStarts(tiny), QStringList{"-1"});
    // The verified package may stay for the next attempt; everything else is as it was.
    QCOMPARE(snapshot(tiny, downloadEntries()), before);
    const QString log = updaterLog(m_root->path());
    QVERIFY2(log.contains("copy failed, launcher left as it was: ") && log.contains("zz-big.bin"), qPrintable(log));
}

// An earlier updater was killed halfway through the copy: its backup folder holds the
// launcher's own files. The next run puts them back even when its own update fails.
void TestSelfUpdater::interruptedUpdateIsUndone()
{
    const QMap<QString, QByteArray> original = snapshot(m_launcherDir);
    const QString backup = m_launcherDir + QStringLiteral("/SelfUpdater_temp.backup-Kill9x");
    for (const QString &name : {QStringLiteral("version.txt"), QStringLiteral("OrvaneLauncher")}) {
        QVERIFY(QDir().mkpath(backup));
        QVERIFY(QFile::rename(m_launcherDir + QLatin1Char('/') + name, backup + QLatin1Char('/') + name));
    }
    QVERIFY(writeFile(m_launcherDir + QStringLiteral("/version.txt"), "7\n"));
    editVersionDocument([](QJsonObject &d) { d.insert("md5", QString(32, QLatin1Char('0'))); });
    runUpdater(standardArguments());

    QCOMPARE(launcherStarts(m_launcherDir), QStringList{"-1"});
    QCOMPARE(snapshot(m_launcherDir), original);
}

// The real launcher, restarted by the updater, takes the argument as its installed
// version before it loads its configuration.
void TestSelfUpdater::realLauncherStoresNewVersion()
{
    const QString programs = m_root->filePath(QStringLiteral("launcher-7"));
    QVERIFY(QDir().mkpath(programs));
    for (const QString &name : {QStringLiteral("OrvaneLauncher"), QStringLiteral("SelfUpdater")})
        QVERIFY(copyProgram(QStringLiteral(ORVANE_BIN_DIR "/") + name, programs + QLatin1Char('/') + name));
    publishFrom(programs);
    LauncherSandbox box;
    QVERIFY(box.isValid());
    QVERIFY(box.installLauncher());
    const QString service = m_publisher->url(QString());
    QVERIFY(box.writeConfig({{"pf", "3"},
                             {"channel_id", "7"},
                             {"currentLauncherVersion", "6"},
                             {"configServerUrl", service},
                             {"logServerUrl", service}}));
    const QString dir = box.launcherDir();
    QVERIFY(QFile::link(QStringLiteral(ORVANE_BIN_DIR "/7z"), dir + QStringLiteral("/7z")));
    QVERIFY(copyProgram(QStringLiteral(ORVANE_SELFUPDATER), dir + QStringLiteral("/SelfUpdater_temp")));
    QProcessEnvironment environment = box.environment();
    environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    const QString launcher = dir + QStringLiteral("/OrvaneLauncher");
    // Whatever the outcome, the launcher the updater started does not outlive the test.
    LauncherEnder endedLaunchers(launcher);
    runUpdater({QStringLiteral("6"), cdnUrl(), dir, launcher}, dir + QStringLiteral("/SelfUpdater_temp"), environment);

    QTRY_COMPARE_WITH_TIMEOUT(box.readConfig().value("currentLauncherVersion").toString(), QStringLiteral("7"), 60000);
    QVERIFY2(updaterLog(dir).endsWith("exePath :  \"" + launcher + "\"\n"), qPrintable(updaterLog(dir)));
    QCOMPARE(endedLaunchers.run(), 1);
}

void TestSelfUpdater::cannotActRestartsWithMinusOne_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("logged");
    QTest::newRow("no arguments") << "0"
                                  << "launcherCdnUrl is null or empty";
    QTest::newRow("three arguments") << "3"
                                     << "launcherCdnUrl is null or empty";
    QTest::newRow("five arguments: a folder split at its blank") << "5"
                                                                 << "launcherCdnUrl is null or empty";
    QTest::newRow("launcher folder missing") << "no folder"
                                             << "launcher folder not found: ";
    QTest::newRow("archiver missing") << "no archiver"
                                      << "解压的7z.exe不存在：";
}

void TestSelfUpdater::cannotActRestartsWithMinusOne()
{
    QFETCH(QString, situation);
    QFETCH(QString, logged);
    QStringList arguments = standardArguments();
    if (situation == "0") {
        arguments.clear();
    } else if (situation == "3") {
        arguments.removeLast();
    } else if (situation == "5") {
        arguments = QStringList{"3", cdnUrl()} + m_launcherDir.split(' ') + QStringList{arguments.last()};
    } else if (situation == "no folder") {
        const QString gone = m_root->filePath(QStringLiteral("gone"));
        arguments[2] = gone;
        arguments[3] = gone + QStringLiteral("/OrvaneLauncher");
    } else {
        QVERIFY(QFile::remove(m_launcherDir + QStringLiteral("/7z")));
    }
    const QMap<QString, QByteArray> before = snapshot(m_launcherDir, downloadEntries());
    runUpdater(arguments);

    // Without a usable launcher argument, the launcher beside the updater is restarted.
    QCOMPARE(launcherStarts(m_launcherDir), QStringList{"-1"});
    QCOMPARE(snapshot(m_launcherDir, downloadEntries()), before);
    QVERIFY2(updaterLog(m_launcherDir).contains(logged), qPrintable(updaterLog(m_launcherDir)));
}

void TestSelfUpdater::interruptedDownloadStillUpdates_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QByteArray>("leftOver");
    QTest::newRow("transfer dropped once, resumed") << "drop=100000@2" << QByteArray();
    // Every response pauses, but for less than the silence the download tolerates.
    QTest::newRow("slow, with pauses") << "stall=100000:3000" << QByteArray();
    QTest::newRow("partial package from an earlier run") << QString() << QByteArray("partial");
    // A package of the right size with other content must be fetched again, not
    // taken as already downloaded and refused for ever.
    QTest::newRow("stale package of the right size") << QString() << QByteArray("stale");
}

void TestSelfUpdater::interruptedDownloadStillUpdates()
{
    QFETCH(QString, fault);
    QFETCH(QByteArray, leftOver);
    if (!fault.isEmpty()) {
        QString error;
        QVERIFY2(m_publisher->service()->faults()->add(fault, &error), qPrintable(error));
    }
    const QByteArray package = readFile(publishedPackage());
    if (leftOver == "partial")
        QVERIFY(writeFile(downloadedPackage(), package.left(package.size() / 2)));
    if (leftOver == "stale")
        QVERIFY(writeFile(downloadedPackage(), pattern(package.size(), 7)));
    runUpdater(standardArguments());

    QCOMPARE(launcherStarts(m_launcherDir), QStringList{"7"});
    QCOMPARE(readFile(m_launcherDir + QStringLiteral("/resources.bin")),
             readFile(m_source + QStringLiteral("/resources.bin")));
    QVERIFY(!QFileInfo::exists(m_launcherDir + QLatin1Char('/') + kDownloadFolder));
}

// A server that answers the resumed range with bytes from elsewhere: appended, they
// would make a corrupt package; the download starts over and the update succeeds.
void TestSelfUpdater::shiftedRangeNeverCorruptsPackage()
{
    OrvaneTest::TestHttpServer server;
    QVERIFY(server.start());
    OrvaneTest::FaultPlan shifted;
    shifted.rangeShift = -1000;
    server.serveDirectory(QStringLiteral("/cdn"), m_publisher->contentDir() + QStringLiteral("/cdn"), shifted);
    const QByteArray package = readFile(publishedPackage());
    const qint64 half = package.size() / 2;
    QVERIFY(writeFile(downloadedPackage(), package.left(int(half))));
    runUpdater(standardArguments(server.url(QStringLiteral("/cdn/launcher/"))));

    QCOMPARE(launcherStarts(m_launcherDir), QStringList{"7"});
    QCOMPARE(readFile(m_launcherDir + QStringLiteral("/version.txt")), QByteArray("7\n"));
    QStringList ranges;
    for (const auto &request : server.requestsFor(QStringLiteral("/cdn/launcher/") + kPackage))
        ranges << QString::fromLatin1(request.headers.value("range"));
    QVERIFY2(ranges.contains(QStringLiteral("bytes=%1-").arg(half)), qPrintable(ranges.join('|')));
    QCOMPARE(ranges.last(), QString());
}

void TestSelfUpdater::failedDownloadRestartsWithMinusOne_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<bool>("partialKept");
    QTest::addColumn<int>("idleMs");
    QTest::newRow("version document unreachable") << "error500=cdn"
                                                  << "error: " << false << 0;
    QTest::newRow("package missing on the CDN") << "missing"
                                                << "Download failed: " << false << 0;
    // Three attempts, each cut after 20000 bytes: the partial package stays to be continued.
    QTest::newRow("every transfer dropped") << "drop=20000"
                                            << "Download failed: " << true << 0;
    // Each attempt falls silent after 20000 bytes; only the idle time-out ends them
    // (shortened to 1 s; silentTransferIsContinuedAfterThirtySeconds waits the shipped one).
    QTest::newRow("every transfer falls silent") << "stall=20000:600000"
                                                 << "Download failed: " << true << 1000;
}

void TestSelfUpdater::failedDownloadRestartsWithMinusOne()
{
    QFETCH(QString, fault);
    QFETCH(QString, logged);
    QFETCH(bool, partialKept);
    QFETCH(int, idleMs);
    QString error;
    if (fault == "missing")
        QVERIFY(QFile::remove(publishedPackage()));
    else
        QVERIFY2(m_publisher->service()->faults()->add(fault, &error), qPrintable(error));
    const QByteArray package = readFile(publishedPackage());
    const QProcessEnvironment environment = idleMs > 0 ? useShortWaits(QStringLiteral("ORVANE_UPDATER_IDLE_MS"), idleMs)
                                                       : QProcessEnvironment::systemEnvironment();
    const QMap<QString, QByteArray> before = snapshot(m_launcherDir, downloadEntries());
    runUpdater(standardArguments(), QString(), environment);

    QCOMPARE(launcherStarts(m_launcherDir), QStringList{"-1"});
    QCOMPARE(snapshot(m_launcherDir, downloadEntries()), before);
    QVERIFY2(updaterLog(m_launcherDir).contains(logged), qPrintable(updaterLog(m_launcherDir)));
    const QFileInfo partial(downloadedPackage());
    QCOMPARE(partial.exists() && partial.size() > 0, partialKept);
    if (partialKept) {
        QVERIFY(partial.size() < package.size());
        QVERIFY(package.startsWith(readFile(partial.filePath())));
    }
}

// The shipped idle time in real time: a transfer that falls silent is given up
// after 30 s and continued by range, and the update completes.
void TestSelfUpdater::silentTransferIsContinuedAfterThirtySeconds()
{
    QString error;
    QVERIFY2(m_publisher->service()->faults()->add(QStringLiteral("stall=20000:600000"), &error), qPrintable(error));
    // Once the first transfer has fallen silent, the next ones are sound.
    QTimer clear;
    QObject::connect(&clear, &QTimer::timeout, [&] {
        if (QFileInfo(downloadedPackage()).size() >= 20000) {
            m_publisher->service()->faults()->clear();
            clear.stop();
        }
    });
    clear.start(50);
    QElapsedTimer elapsed;
    elapsed.start();
    runUpdater(standardArguments());
    qInfo("the update took %lld ms with one silent transfer", elapsed.elapsed());

    QVERIFY(!clear.isActive());
    // A coarse timer may fire up to 5 % early.
    QVERIFY2(elapsed.elapsed() >= PackageDownload::kIdleTimeoutMs * 95 / 100,
             qPrintable(QString::number(elapsed.elapsed())));
    QCOMPARE(launcherStarts(m_launcherDir), QStringList{"7"});
    QCOMPARE(readFile(m_launcherDir + QStringLiteral("/resources.bin")),
             readFile(m_source + QStringLiteral("/resources.bin")));
    QVERIFY2(updaterLog(m_launcherDir).contains("nothing received for 30000 ms"),
             qPrintable(updaterLog(m_launcherDir)));
}

// A version server that accepts connections and never answers: the updater gives
// up within its per-attempt deadline (shortened to 0.5 s here) and the launcher
// comes back as it was.
void TestSelfUpdater::silentVersionServerRestartsWithMinusOne()
{
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    const QProcessEnvironment environment = useShortWaits(QStringLiteral("ORVANE_UPDATER_VERSION_MS"), 500);
    const QMap<QString, QByteArray> before = snapshot(m_launcherDir, {});
    runUpdater(standardArguments(QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort())), QString(),
               environment);

    QCOMPARE(launcherStarts(m_launcherDir), QStringList{"-1"});
    QCOMPARE(snapshot(m_launcherDir, {}), before);
    QVERIFY2(updaterLog(m_launcherDir).contains("error: "), qPrintable(updaterLog(m_launcherDir)));
}

// The shipped deadline of a version request in real time: a first attempt that
// is accepted and never answered costs 15 s, the next ones fail at once (their
// connections are closed), and the launcher comes back as it was.
void TestSelfUpdater::silentVersionAttemptLastsFifteenSeconds()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QList<QTcpSocket *> held;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            if (held.isEmpty())
                held.append(socket);
            else
                socket->abort();
        }
    });
    const QMap<QString, QByteArray> before = snapshot(m_launcherDir, {});
    QElapsedTimer elapsed;
    elapsed.start();
    runUpdater(standardArguments(QStringLiteral("http://127.0.0.1:%1/").arg(server.serverPort())));
    qInfo("the updater gave up after %lld ms", elapsed.elapsed());

    QCOMPARE(held.size(), 1);
    QVERIFY2(elapsed.elapsed() >= SelfUpdater::kVersionRequestTimeoutMs * 95 / 100,
             qPrintable(QString::number(elapsed.elapsed())));
    QCOMPARE(launcherStarts(m_launcherDir), QStringList{"-1"});
    QCOMPARE(snapshot(m_launcherDir, {}), before);
    QVERIFY2(updaterLog(m_launcherDir).contains("error: "), qPrintable(updaterLog(m_launcherDir)));
}

QTEST_GUILESS_MAIN(TestSelfUpdater)
#include "tst_selfupdater.moc"
