// What the publisher can get wrong: a CDN that stops sending in the middle of
// a package, and a package on the CDN that is damaged. The player is told,
// the game is never taken as installed, and the launcher stays usable.
#include "LauncherRun.h"
#include "PlayerView.h"
#include "PlayerWorld.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using PlayerView::md5Of;

namespace {

// Changes a few bytes in the middle of a file, size unchanged.
bool damage(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || file.size() < 1024)
        return false;
    const qint64 middle = file.size() / 2;
    file.seek(middle);
    QByteArray bytes = file.read(64);
    for (char &c : bytes)
        c = char(~c);
    return file.seek(middle) && file.write(bytes) == bytes.size() && file.flush();
}

// Makes the manifest name the file's current MD5, as a publisher who packed a
// broken archive would.
bool republishChecksum(const QString &contentDir, const QString &volumeName)
{
    const QString manifestPath = contentDir + QStringLiteral("/cdn/game/Package.json");
    QFile manifest(manifestPath);
    if (!manifest.open(QIODevice::ReadOnly))
        return false;
    QJsonObject root = QJsonDocument::fromJson(manifest.readAll()).object();
    manifest.close();
    QJsonArray versions = root.value(QStringLiteral("full_package_list")).toArray();
    QJsonObject version = versions.at(0).toObject();
    QJsonArray packages = version.value(QStringLiteral("sub_package_list")).toArray();
    bool found = false;
    for (int i = 0; i < packages.size(); ++i) {
        QJsonObject p = packages.at(i).toObject();
        const QString path = p.value(QStringLiteral("sub_package_path")).toString();
        if (!path.endsWith(volumeName))
            continue;
        p.insert(QStringLiteral("md5"), md5Of(contentDir + QStringLiteral("/cdn/game/") + path));
        packages.replace(i, p);
        found = true;
    }
    version.insert(QStringLiteral("sub_package_list"), packages);
    versions.replace(0, version);
    root.insert(QStringLiteral("full_package_list"), versions);
    QFile out(manifestPath);
    return found && out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(QJsonDocument(root).toJson()) > 0;
}

// A transfer silent for 3 s is given up; retries wait 100, 200, 400 ms.
void shortenTransferTimeouts(LauncherRun &run)
{
    run.setEnvironment(QStringLiteral("ORVANE_DOWNLOAD_IDLE_MS"), QStringLiteral("3000"));
    run.setEnvironment(QStringLiteral("ORVANE_RETRY_PAUSE_MS"), QStringLiteral("100"));
}

} // namespace

class TestE2eFailures : public QObject
{
    Q_OBJECT

private slots:
    void stalledCdnTellsThePlayerAndResumesOnHisClick();
    void damagedPackageIsNeverInstalled_data();
    void damagedPackageIsNeverInstalled();
};

void TestE2eFailures::stalledCdnTellsThePlayerAndResumesOnHisClick()
{
    PlayerWorld world;
    QVERIFY2(world.setUp(), qPrintable(world.error()));
    // Every package transfer answers with its headers, then stays silent.
    QVERIFY2(world.publisher().addFault(QStringLiteral("stall=0:3600000")), qPrintable(world.publisher().lastError()));

    LauncherRun run(world.sandbox());
    // The shipped 30 s of silence and 1 s before a retry are waited for in
    // real time by the engine's own tests; here a few seconds show the same.
    shortenTransferTimeouts(run);
    QVERIFY(run.start());
    QVERIFY2(run.clickWhenButtonReads(QStringLiteral("获得游戏"), 120000), qPrintable(run.describe()));
    // Each silent connection is given up after its idle time and retried;
    // when the retries are spent the player hears of it.
    QVERIFY2(run.waitForDialog(QStringLiteral("\t警告\t下载出错，已暂停下载"), 240000), qPrintable(run.describe()));
    QVERIFY2(run.waitForStatus(2, 60000), qPrintable(run.describe()));
    QVERIFY(!QFileInfo::exists(world.gameDir()));
    QVERIFY(world.config().value(QStringLiteral("currentGameVersion")).toString().isEmpty());

    // The CDN recovers; the player continues the download himself.
    QVERIFY2(world.publisher().clearFaults(), qPrintable(world.publisher().lastError()));
    QVERIFY(run.click(QStringLiteral("downloadControlButton")));
    QVERIFY2(run.waitForButton(QStringLiteral("开始游戏"), 300000), qPrintable(run.describe()));
    QCOMPARE(world.differenceFromPublished(1), QString());
    // Told once: the resumed download does not give up again at its first hiccup.
    QVERIFY2(run.dialogs().size() == 1, qPrintable(run.describe()));
}

void TestE2eFailures::damagedPackageIsNeverInstalled_data()
{
    QTest::addColumn<bool>("manifestAgrees");
    QTest::addColumn<QString>("told");
    // The file on the CDN no longer matches the manifest: fetched again and
    // again, then given up.
    QTest::newRow("volume damaged on the CDN")
        << false << QStringLiteral("下载的文件多次校验失败，下载已停止，请稍后重试。");
    // A broken archive published with its own checksum: only 7-Zip notices.
    QTest::newRow("broken archive published") << true << QStringLiteral("解压失败，遇到未知错误，请重新下载");
}

void TestE2eFailures::damagedPackageIsNeverInstalled()
{
    QFETCH(bool, manifestAgrees);
    QFETCH(QString, told);

    PlayerWorld world;
    QVERIFY2(world.setUp(), qPrintable(world.error()));
    const QString volume = QStringLiteral("Veyrun.7z.002");
    QVERIFY(damage(world.publisher().contentDir() + QStringLiteral("/cdn/game/v1/") + volume));
    if (manifestAgrees)
        QVERIFY(republishChecksum(world.publisher().contentDir(), volume));

    LauncherRun run(world.sandbox());
    shortenTransferTimeouts(run);
    QVERIFY(run.start());
    QVERIFY2(run.clickWhenButtonReads(QStringLiteral("获得游戏"), 120000), qPrintable(run.describe()));
    QVERIFY2(run.waitForDialog(told, 240000), qPrintable(run.describe()));
    // Back at the main button, as before the click.
    QVERIFY2(run.waitForButton(QStringLiteral("获得游戏"), 120000), qPrintable(run.describe()));
    QVERIFY2(!run.statusHistory().contains(6), qPrintable(run.describe()));
    QTRY_COMPARE_WITH_TIMEOUT(world.config().value(QStringLiteral("gameStatus")).toString(), QStringLiteral("0"),
                              30000);
    QVERIFY(world.config().value(QStringLiteral("currentGameVersion")).toString().isEmpty());
    QCOMPARE(run.dialogs().size(), 1);

    // The launcher is still there for the player: it closes normally.
    QVERIFY(run.click(QStringLiteral("closeBtn")));
    QVERIFY2(run.waitForExit(60000), qPrintable(run.describe()));
    QCOMPARE(run.exitCode(), 0);
}

QTEST_MAIN(TestE2eFailures)
#include "tst_e2e_failures.moc"
