// A new launcher as a player meets it: asked at start, accepted, the updater
// replaces the launcher and the new launcher is the one running, with the
// player's installation kept.
#include "LauncherRun.h"
#include "PlayerView.h"
#include "PlayerWorld.h"

#include <QDir>
#include <QtTest>

using PlayerView::md5Of;

namespace {

// Processes running the program at `path`, with their arguments.
QList<QPair<qint64, QStringList>> processesOf(const QString &path)
{
    QList<QPair<qint64, QStringList>> found;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &pid : pids) {
        if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() != path)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        QStringList arguments;
        for (const QByteArray &part : cmdline.readAll().split('\0'))
            arguments << QString::fromUtf8(part);
        arguments.removeLast(); // after the final NUL
        found.append({pid.toLongLong(), arguments.mid(1)});
    }
    return found;
}

} // namespace

class TestE2eLauncherUpdate : public QObject
{
    Q_OBJECT

private slots:
    void acceptedLauncherUpdateRunsTheNewLauncher();
};

void TestE2eLauncherUpdate::acceptedLauncherUpdateRunsTheNewLauncher()
{
    PlayerWorld world;
    QVERIFY2(world.setUp(), qPrintable(world.error()));
    // Launcher version 2 is the launcher programs of this build.
    QVERIFY2(world.publisher().publish(
                 {QStringLiteral("--skip-game"), QStringLiteral("--launcher-version"), QStringLiteral("2")}),
             qPrintable(world.publisher().lastError()));
    const QString launcher = world.sandbox().launcherDir() + QStringLiteral("/OrvaneLauncher");

    LauncherRun run(world.sandbox(), {}, LauncherRun::Answer::Yes);
    QVERIFY(run.start());
    QVERIFY2(run.waitForExit(180000), qPrintable(run.describe()));
    QCOMPARE(run.exitCode(), 0);
    QVERIFY2(run.dialogs().size() == 1 && run.dialogs().first().startsWith(QStringLiteral("question\t更新启动器\t")),
             qPrintable(run.dialogs().join(QLatin1Char('\n'))));
    const QString uuid = world.config().value(QStringLiteral("uuid")).toString();
    QVERIFY(!uuid.isEmpty());

    // The updater replaces the launcher and starts it with the new version.
    QList<QPair<qint64, QStringList>> running;
    QVERIFY2(QTest::qWaitFor(
                 [&]() {
                     running = processesOf(launcher);
                     return running.size() == 1 && running.first().second == QStringList{QStringLiteral("2")};
                 },
                 240000),
             qPrintable(QStringLiteral("no new launcher running; updater log:\n") + QString::fromUtf8([&]() {
                            QFile log(world.sandbox().launcherDir() + QStringLiteral("/orvaneUpdater.log"));
                            return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
                        }())));
    QCOMPARE(md5Of(launcher), md5Of(QStringLiteral(ORVANE_BIN_DIR "/OrvaneLauncher")));
    QTRY_COMPARE_WITH_TIMEOUT(world.config().value(QStringLiteral("currentLauncherVersion")).toString(),
                              QStringLiteral("2"), 60000);
    // Still the same installation, and the new launcher gets as far as its window.
    QCOMPARE(world.config().value(QStringLiteral("uuid")).toString(), uuid);
    QTRY_VERIFY_WITH_TIMEOUT(world.config().value(QStringLiteral("gameStatus")).toString() == QStringLiteral("0"),
                             120000);
}

QTEST_MAIN(TestE2eLauncherUpdate)
#include "tst_e2e_launcherupdate.moc"
