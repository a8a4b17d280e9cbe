// Saves on a real full disk (a small tmpfs filled to its last block): every
// program that writes a file that must survive reports the failure, leaves the
// previous file byte for byte and no temporary beside it, and succeeds once
// space is free again.
#include "../support/LauncherSandbox.h"
#include "../support/TmpfsMount.h"
#include "ReportLog.h"
#include "TestHttpServer.h"
#include "config/AesCipher.h"
#include "platform/AtomicFileWriter.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

class TestFullDisk : public QObject
{
    Q_OBJECT

    OrvaneTest::TestHttpServer m_server;

    struct Outcome
    {
        bool ok = false;
        QString message;
    };

    // Runs a built tool from the build's binary directory and returns its stderr as the message.
    // Success needs both a normal exit and exit code 0, so a crash counts as a failure even if the
    // code happens to be 0.
    static Outcome runTool(const QString &program, const QStringList &args, const QByteArray &input = {})
    {
        QProcess p;
        p.start(QStringLiteral(ORVANE_BIN_DIR "/") + program, args);
        p.write(input);
        // Closing stdin lets a tool reading "-" see the end of its input. Without it, such a tool
        // would wait until the 60 s limit below.
        p.closeWriteChannel();
        // A tool that hangs becomes a failed Outcome with "did not finish" instead of blocking the
        // test run.
        if (!p.waitForFinished(60000))
            return {false, "did not finish"};
        return {p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0,
                QString::fromUtf8(p.readAllStandardError())};
    }
    // Returns an empty array when the file cannot be opened, so a missing target compares as
    // empty. That is why the test requires a non-empty "before".
    static QByteArray bytesOf(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Lists the files in the target's folder, hidden ones included, whose names begin with the
    // target's name. A leftover such as "configure.dll.tmp" would show up here beside the target.
    static QStringList namesBeside(const QString &path)
    {
        const QFileInfo info(path);
        return QDir(info.absolutePath()).entryList({info.fileName() + "*"}, QDir::Files | QDir::Hidden);
    }
    // Builds one compact JSON report padded to the given length. Padding 10 fits on the disk; 64
    // KiB cannot fit once the disk is full. The same function builds the expected bytes at the end
    // of the reports check.
    static QByteArray reportLine(int padding)
    {
        return QJsonDocument(QJsonObject{{"step", 10}, {"pad", QString(padding, 'p')}}).toJson(QJsonDocument::Compact);
    }

    // The launcher's own save: a version argument stored while the disk is full.
    static Outcome launcherSave(LauncherSandbox &box, const QString &version, bool expectFailure)
    {
        // The version string is the launcher's only argument; rounds pass "2" and "3".
        box.launch({version});
        // Waits up to 30 s either for the error dialog or for the stored config to show the new
        // version, whichever this round expects.
        const bool seen =
            expectFailure
                ? QTest::qWaitFor([&] { return box.dialogs().contains("加密出错"); }, 30000)
                : QTest::qWaitFor(
                      [&] { return box.readConfig().value("currentLauncherVersion").toString() == version; }, 30000);
        // Every launcher process is stopped before returning, so the next round starts a fresh
        // launcher against the same disk.
        box.killAll();
        // On an expected failure, ok is inverted: seeing the dialog yields ok false with the
        // dialog text, which the caller then searches for the system error text.
        if (expectFailure)
            return {!seen, seen ? box.dialogs() : QStringLiteral("no message")};
        return {seen, seen ? QString() : QStringLiteral("version not saved")};
    }

private slots:
    void initTestCase()
    {
        // Started once and shared by every row. Its base URL becomes the launcher's logServerUrl
        // and the publisher's service URL.
        QVERIFY(m_server.start());
        m_server.serveBytes("/Api/ClientServer/starterStepLog", "{}");
        m_server.serveBytes("/Api/ClientServer/starterBugLog", "{}");
    }

    void saveOnFullDisk_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<QString>("size");
        // "writer" picks the branch of the save lambda; "size" is the tmpfs size passed to
        // TmpfsMount.
        QTest::newRow("shared save routine") << "routine"
                                             << "1m";
        // The launcher itself lives on that disk; a sanitizer build of it is
        // nearly twice the size of a normal one.
        const qint64 launcherMiB = QFileInfo(QStringLiteral(ORVANE_TEST_LAUNCHER)).size() / (1024 * 1024);
        // The size is the launcher binary's size plus 2 MiB. Integer division truncates, so a 40.9
        // MiB binary gives 40 + 2, that is "42m".
        QTest::newRow("launcher") << "launcher" << QStringLiteral("%1m").arg(launcherMiB + 2);
        QTest::newRow("orvane-config encrypt -o") << "config"
                                                  << "1m";
        QTest::newRow("orvane-publisher install") << "install"
                                                  << "1m";
        QTest::newRow("report log") << "reports"
                                    << "1m";
    }
    void saveOnFullDisk()
    {
        QFETCH(QString, writer);
        QFETCH(QString, size);
        TmpfsMount disk(size);
        TMPFS_MOUNT_OR_SKIP(disk);

        // The launcher directory is the tmpfs, so the launcher's own save in the launcher row
        // lands on the disk that gets filled.
        LauncherSandbox box;
        box.setLauncherDir(disk.path());
        OrvanePublisher::ReportLog reports(disk.filePath("reports.jsonl"));
        // The reports row checks the report log; every other row checks configure.dll at the root
        // of the mounted disk.
        const QString target = writer == "reports" ? reports.path() : disk.filePath("configure.dll");
        // Round 1 creates the "before" file, round 2 runs on the full disk, and round 3 runs after
        // space is freed. The round number becomes the version, the package version, the fill byte
        // ('a' + 1 = 'b', and so on) or the padding size.
        const auto save = [&](int round, bool expectFailure) -> Outcome {
            const QString n = QString::number(round);
            if (writer == "routine") {
                QString error;
                const bool ok =
                    Orvane::AtomicFileWriter::write(target, QByteArray(64 * 1024, char('a' + round)), &error);
                return {ok, error};
            }
            if (writer == "launcher")
                return launcherSave(box, n, expectFailure);
            if (writer == "config")
                return runTool(
                    "orvane-config", {"encrypt", "-", "-o", target},
                    QStringLiteral("{\"pf\":\"3\",\"channel_id\":\"7\",\"packageVersion\":%1}").arg(n).toUtf8());
            if (writer == "install")
                return runTool("orvane-publisher", {"install", "--service-url", m_server.baseUrl(), "--launcher-dir",
                                                    disk.path(), "--package-version", n});
            // Reached only by the "reports" row. The first report is small; later ones carry 64
            // KiB of padding.
            const bool ok = reports.append(QJsonDocument::fromJson(reportLine(round == 1 ? 10 : 64 * 1024)).object());
            return {ok, ok ? QString() : QStringLiteral("append refused")};
        };

        // The file as it was before the disk filled up.
        if (writer == "launcher") {
            // The launcher row starts from a config at version "1", written directly, because only
            // the launcher's own later saves are under test.
            QVERIFY(box.installLauncher());
            QVERIFY(box.writeConfig({{"pf", "3"},
                                     {"channel_id", "7"},
                                     {"currentLauncherVersion", "1"},
                                     {"uuid", "0f8fad5b-d9cb-469f-a165-70867728950e"},
                                     {"gameInstallDir", "/opt/veyrun"},
                                     {"logServerUrl", m_server.baseUrl()}}));
        } else {
            // For the other writers, the first save on the still-empty disk produces the file that
            // must survive.
            const Outcome first = save(1, false);
            QVERIFY2(first.ok, qPrintable(first.message));
        }
        const QByteArray before = bytesOf(target);
        QVERIFY(!before.isEmpty());
        // After this the disk has no free blocks left; the space is taken by a file named
        // "filler", removed further down.
        QVERIFY(disk.fill());

        const Outcome full = save(2, true);
        QVERIFY2(!full.ok, "a save on a full disk reported success");
        // The report log only answers with "append refused", so the system error text is checked
        // for the other writers alone.
        if (writer != "reports")
            QVERIFY2(full.message.contains("No space left on device"), qPrintable(full.message));
        // The target must be unchanged byte for byte, and it must be the only file carrying its
        // name prefix, so no temporary file is left beside it.
        QCOMPARE(bytesOf(target), before);
        QCOMPARE(namesBeside(target), QStringList{QFileInfo(target).fileName()});

        // With space again the same save goes through.
        QVERIFY(QFile::remove(disk.filePath("filler")));
        const Outcome freed = save(3, false);
        QVERIFY2(freed.ok, qPrintable(freed.message));
        const QByteArray after = bytesOf(target);
        // Round 3 wrote different content, so an unchanged file here would mean the save silently
        // did nothing.
        QVERIFY(after != before);
        if (writer == "reports") {
            // One whole JSON line per accepted report, none of the refused one.
            QCOMPARE(after, before + reportLine(64 * 1024) + '\n');
        } else if (writer == "config" || writer == "install") {
            // Both tools store encrypted JSON. Decrypting must give package version 3; toVariant
            // lets a numeric 3 (config tool input) and a string "3" compare alike.
            const QJsonObject saved =
                QJsonDocument::fromJson(Orvane::AesCipher::decrypt(QString::fromUtf8(after)).toUtf8()).object();
            QCOMPARE(saved.value("packageVersion").toVariant().toString(), QString("3"));
        }
    }
};

QTEST_GUILESS_MAIN(TestFullDisk)
#include "tst_fulldisk.moc"
