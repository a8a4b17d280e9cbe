// Starting the game: the published sample game, unpacked by the real 7-Zip,
// found by its MD5 under another name and started as a child process.
#include "../support/GameInstallerTestAccess.h"
#include "InstallerBed.h"
#include "config/LauncherConfigurator.h"
#include "installer/GameInstaller.h"
#include "platform/Constants.h"
#include "platform/Md5Hash.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

using namespace Orvane;

namespace {

// Every call returns the same shared configurator, so a value set here is what the installer reads
// when it starts the game.
LauncherConfigurator *config()
{
    return LauncherConfigurator::instance();
}

// Succeeds only if the file opens, is truncated and the whole text is written, so a short write
// counts as failure.
bool writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// Reads the launch log in the game folder, one JSON object per non-empty line. A missing log gives
// an empty list, and a line that isn't a JSON object gives an empty object.
QList<QJsonObject> launches(const QString &gameDir)
{
    QFile log(QDir(gameDir).filePath(QStringLiteral("Veyrun.launch.log")));
    QList<QJsonObject> lines;
    if (!log.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray &line : log.readAll().split('\n')) {
        if (!line.isEmpty())
            lines << QJsonDocument::fromJson(line).object();
    }
    return lines;
}

} // namespace

class TestGameLaunch : public QObject
{
    Q_OBJECT

    InstallerBed m_bed;
    // Digest of the unpacked executable, taken by prepareGame before any rename or removal, so it
    // matches the file's content under any name.
    QString m_exeMd5;

    // The published game in a fresh installation folder, its executable renamed.
    void prepareGame(const QString &exeName)
    {
        m_bed.newInstallDir(QStringLiteral("launch"));
        QVERIFY(m_bed.unpackPublishedGame(1));
        const QString original = QDir(m_bed.gameDir()).filePath(QStringLiteral("Veyrun.exe"));
        m_exeMd5 = Md5Hash::ofFile(original);
        QVERIFY(!m_exeMd5.isEmpty());
        // An empty name deletes the executable, "Veyrun.exe" keeps it as unpacked, and any other
        // name renames it.
        if (exeName.isEmpty())
            QVERIFY(QFile::remove(original));
        else if (exeName != QLatin1String("Veyrun.exe"))
            QVERIFY(QFile::rename(original, QDir(m_bed.gameDir()).filePath(exeName)));
    }

private slots:
    void initTestCase() { QVERIFY2(m_bed.start(), qPrintable(m_bed.publisher().lastError())); }

    // Clears the bed's records before each row, so failures and dialogs from an earlier row cannot
    // satisfy this row's checks.
    void init() { m_bed.clearRecords(); }

    void startsTheGameFoundByDigest_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::newRow("ends with 0") << 0;
        QTest::newRow("ends with 3") << 3;
    }

    void startsTheGameFoundByDigest()
    {
        QFETCH(int, exitCode);
        prepareGame(QStringLiteral("Veyrun Client 游戏.exe"));
        // A decoy first in no particular order: another ".exe" with other content.
        QVERIFY(writeText(QDir(m_bed.gameDir()).filePath(QStringLiteral("a helper.exe")), "not the game"));
        // The file sets exit_code and run_ms for the game's folder; the row with 3 later expects a
        // failure message containing "exit code 3".
        QVERIFY(writeText(QDir(m_bed.gameDir()).filePath(QStringLiteral("Veyrun.ini")),
                          QByteArray("exit_code=") + QByteArray::number(exitCode) + "\nrun_ms=1500\n"));
        // The manifest's digest is compared without regard to letter case.
        config()->setValue(kGameExeMd5Key, m_exeMd5.toUpper());

        GameInstaller installer;
        QSignalSpy started(&installer, &GameInstaller::gameStarted);
        QSignalSpy closed(&installer, &GameInstaller::gameClosed);
        // Forces ReadyToPlay so StartGame goes straight to launching, with no install step.
        GameInstallerTestAccess::setStatus(installer, ReadyToPlay);
        installer.StartGame();
        // Polls for up to 30 seconds until the child process is running.
        QTRY_COMPARE_WITH_TIMEOUT(installer.GetGameStatus(), Playing, 30000);
        QCOMPARE(started.count(), 1);
        // The main button while playing starts nothing.
        installer.StartGame();
        // Both rows end back at ReadyToPlay, whether the exit code is 0 or 3.
        QTRY_COMPARE_WITH_TIMEOUT(installer.GetGameStatus(), ReadyToPlay, 60000);

        const QList<QJsonObject> runs = launches(m_bed.gameDir());
        // A single log line proves the second StartGame, made while Playing, launched nothing.
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs.first().value("args").toArray(), QJsonArray{"-single-instance"});
        QCOMPARE(QDir(runs.first().value("cwd").toString()).canonicalPath(), QDir(m_bed.gameDir()).canonicalPath());
        // A zero exit emits gameClosed once and records no failure. A non-zero exit emits no
        // gameClosed and records a RuntimeError instead.
        if (exitCode == 0) {
            QCOMPARE(closed.count(), 1);
            QVERIFY(m_bed.failures().isEmpty());
        } else {
            QCOMPARE(closed.count(), 0);
            QVERIFY(m_bed.hasFailure(GameLaunch, RuntimeError));
            QVERIFY2(m_bed.failures().first().message.contains(QStringLiteral("exit code 3")),
                     qPrintable(m_bed.failures().first().message));
        }
        // Neither outcome shows a dialog; a failed run is only recorded.
        QVERIFY(m_bed.dialogs().messages().isEmpty());
    }

    void gameNotFound_data()
    {
        QTest::addColumn<QString>("exeName");
        QTest::addColumn<bool>("otherDigest");
        QTest::newRow("upper-case ending is not considered") << "VEYRUN.EXE" << false;
        QTest::newRow("no executable at all") << "" << false;
        QTest::newRow("the manifest names another digest") << "Veyrun.exe" << true;
    }

    void gameNotFound()
    {
        QFETCH(QString, exeName);
        QFETCH(bool, otherDigest);
        prepareGame(exeName);
        // The third row stores a fixed digest in place of the file's own. The other rows use the
        // real digest, so only the file name or its absence stops the search.
        config()->setValue(kGameExeMd5Key, otherDigest ? QStringLiteral("0123456789abcdef0123456789abcdef") : m_exeMd5);

        GameInstaller installer;
        QSignalSpy started(&installer, &GameInstaller::gameStarted);
        GameInstallerTestAccess::setStatus(installer, ReadyToPlay);
        installer.StartGame();
        // Checked right after StartGame, so the not-found outcome is reached without waiting.
        QCOMPARE(installer.GetGameStatus(), NotInstalled);
        QVERIFY(m_bed.hasFailure(GameLaunch, GameExeNotFound));
        QCOMPARE(m_bed.dialogs().count(QStringLiteral("游戏不完整，请卸载并重新下载安装游戏！")), 1);
        // Gives any asynchronous start 200 ms to appear before asserting that none happened.
        QTest::qWait(200);
        QCOMPARE(started.count(), 0);
        QVERIFY(launches(m_bed.gameDir()).isEmpty());
    }
};

// Runs the tests with a non-GUI application object.
QTEST_GUILESS_MAIN(TestGameLaunch)
#include "tst_gamelaunch.moc"
