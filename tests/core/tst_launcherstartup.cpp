// The launcher's start-up as a real program: single instance, the version
// argument, the configuration load in every state a configuration can be
// found in, and the failure exit.
#include "../support/LauncherDriver.h"
#include "../support/LauncherSandbox.h"
#include "../support/TmpfsMount.h"
#include "TestHttpServer.h"
#include "config/AesCipher.h"
#include "reportprotocol/ReportDecoder.h"
#include "reportprotocol/SignedQuery.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <cerrno>
#include <cstring>

#include <csignal>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace {

// A report's keys as the publisher reads them.
QMap<QString, QString> reportFields(const OrvaneTest::RecordedRequest &request)
{
    return Orvane::ReportDecoder::decode(Orvane::SignedQuery::fromTarget(request.target).data()).toMap();
}
const QString kUuid = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
} // namespace

class TestLauncherStartup : public QObject
{
    Q_OBJECT

    OrvaneTest::TestHttpServer m_server;
    std::unique_ptr<LauncherSandbox> m_box;

    QJsonObject withService(QJsonObject object) const
    {
        object.insert("logServerUrl", m_server.baseUrl());
        return object;
    }
    int stepReports(const QString &step) const
    {
        int count = 0;
        for (const auto &r : m_server.requestsFor("/Api/ClientServer/starterStepLog"))
            count += reportFields(r).value("step") == step;
        return count;
    }
    QStringList bugReports() const
    {
        QStringList contents;
        for (const auto &r : m_server.requestsFor("/Api/ClientServer/starterBugLog"))
            contents << reportFields(r).value("error_content");
        return contents;
    }
    // A running launcher has reported its loaded configuration.
    bool waitUntilLoaded(int expectedReports)
    {
        QElapsedTimer t;
        t.start();
        while (stepReports("10") < expectedReports && t.elapsed() < 30000)
            QTest::qWait(50);
        return stepReports("10") >= expectedReports;
    }
    QString rawDialogs() const
    {
        QFile f(m_box->filePath("dialogs.txt"));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    static qint64 peakMemoryKiB(const QProcess *p)
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(p->processId()));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        const QRegularExpressionMatch hwm =
            QRegularExpression(QStringLiteral("VmHWM:\\s+(\\d+)")).match(QString::fromLatin1(status.readAll()));
        return hwm.hasMatch() ? hwm.captured(1).toLongLong() : -1;
    }
    static bool endGracefully(QProcess *p)
    {
        ::kill(static_cast<pid_t>(p->processId()), SIGTERM);
        return p->waitForFinished(20000) && p->exitStatus() == QProcess::NormalExit && p->exitCode() == 0;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.start());
        m_server.serveBytes("/Api/ClientServer/starterStepLog", "{}");
        m_server.serveBytes("/Api/ClientServer/starterBugLog", "{}");
    }
    void init()
    {
        m_box = std::make_unique<LauncherSandbox>();
        QVERIFY(m_box->isValid());
        QVERIFY(m_box->installLauncher());
        m_server.clearRequests();
    }
    void cleanup() { m_box.reset(); }

    // The second process ends; the running one comes to the front instead of
    // a box (tests/ui/tst_secondstart covers the window and the box).
    void secondInstanceIsRefused()
    {
        QVERIFY(m_box->writeConfig(withService({{"pf", "3"}, {"channel_id", "7"}})));
        QProcess *first = m_box->launch();
        QVERIFY(waitUntilLoaded(1));
        QVERIFY(QFile::exists(m_box->launcherDir() + "/OrvaneLauncher.log"));

        QProcess *second = m_box->launch();
        QVERIFY(second->waitForFinished(30000));
        QCOMPARE(second->exitCode(), 0);
        QCOMPARE(m_box->dialogs(), QString());
        QCOMPARE(first->state(), QProcess::Running);
        // The refused start did not touch the running launcher's log.
        QVERIFY(QFile::exists(m_box->launcherDir() + "/OrvaneLauncher.log"));
        QCOMPARE(stepReports("10"), 1);
        QVERIFY(endGracefully(first));
    }

    void killedLauncherDoesNotBlockNextStart()
    {
        QVERIFY(m_box->writeConfig(withService({{"pf", "3"}, {"channel_id", "7"}})));
        QProcess *first = m_box->launch();
        QVERIFY(waitUntilLoaded(1));
        first->kill();
        QVERIFY(first->waitForFinished(10000));

        QProcess *next = m_box->launch();
        QVERIFY(waitUntilLoaded(2));
        QCOMPARE(next->state(), QProcess::Running);
        QCOMPARE(m_box->dialogs(), QString());
        QVERIFY(endGracefully(next));
    }

    // Another user of this machine: HOME, configuration (the mirror), data
    // and runtime folders of his own.
    std::function<void(QProcess *)> asOtherUser() const
    {
        const QString root = m_box->filePath("other user");
        for (const char *sub : {"home", "config", "data", "runtime"})
            QDir(root).mkpath(sub);
        QFile::setPermissions(root + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return [root](QProcess *p) {
            QProcessEnvironment env = p->processEnvironment();
            env.insert("HOME", root + "/home");
            env.insert("XDG_CONFIG_HOME", root + "/config");
            env.insert("XDG_DATA_HOME", root + "/data");
            env.insert("XDG_RUNTIME_DIR", root + "/runtime");
            p->setProcessEnvironment(env);
        };
    }

    // Users share the temporary folder but not their runtime folders: another
    // user's launcher on another installation never blocks, nor does one
    // killed on this installation (its lock is left behind).
    void otherUsersLauncherDoesNotBlock()
    {
        const QJsonObject config = withService({{"pf", "3"}, {"channel_id", "7"}});
        QVERIFY(m_box->writeConfig(config));
        const QString mine = m_box->launcherDir();
        m_box->setLauncherDir(m_box->filePath("Other Launcher"));
        QVERIFY(QDir().mkpath(m_box->launcherDir()));
        QVERIFY(m_box->installLauncher());
        QVERIFY(m_box->writeConfig(config));
        QProcess *elsewhere = m_box->launch({}, QString(), asOtherUser());
        m_box->setLauncherDir(mine);
        QVERIFY(waitUntilLoaded(1));
        QProcess *first = m_box->launch();
        QVERIFY(waitUntilLoaded(2));
        QCOMPARE(first->state(), QProcess::Running);
        QVERIFY(endGracefully(first));
        QVERIFY(endGracefully(elsewhere));

        QProcess *killed = m_box->launch({}, QString(), asOtherUser());
        QVERIFY(waitUntilLoaded(3));
        killed->kill();
        QVERIFY(killed->waitForFinished(10000));
        QVERIFY(QFile::exists(mine + "/OrvaneLauncher.lock"));
        QProcess *again = m_box->launch();
        QVERIFY(waitUntilLoaded(4));
        QCOMPARE(m_box->dialogs(), QString());
        QVERIFY(endGracefully(again));
    }

    // A lock file that names no owner (a power cut right after it was made)
    // would otherwise keep every launcher out of this installation for good.
    void ownerlessLockDoesNotBlock_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("garbage") << QByteArray("\x01\x02 not a lock\n");
    }
    void ownerlessLockDoesNotBlock()
    {
        QFETCH(QByteArray, content);
        QVERIFY(m_box->writeConfig(withService({{"pf", "3"}, {"channel_id", "7"}})));
        QFile lock(m_box->launcherDir() + "/OrvaneLauncher.lock");
        QVERIFY(lock.open(QIODevice::WriteOnly));
        QCOMPARE(lock.write(content), qint64(content.size()));
        QVERIFY(lock.flush());
        QVERIFY(lock.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
        lock.close();
        QProcess *launcher = m_box->launch();
        QVERIFY2(waitUntilLoaded(1), qPrintable(m_box->dialogs()));
        QCOMPARE(m_box->dialogs(), QString());
        QVERIFY(endGracefully(launcher));
    }

    // Two users, one installation: the second user's launcher says so and
    // changes nothing (configuration, the first one's log, downloads, its
    // own mirror), while the first one goes on.
    void otherUserOnThisInstallationIsRefused()
    {
        QVERIFY(m_box->writeConfig(withService({{"pf", "3"},
                                                {"channel_id", "7"},
                                                {"uuid", kUuid},
                                                {"gameInstallDir", m_box->launcherDir()},
                                                {"currentLauncherVersion", "4"},
                                                {"gameStatus", "1"}})));
        // The first launcher holds before its start-up checks, so that its
        // own saves cannot stand for the other one's.
        QProcess *first = m_box->launch({}, QString(), [](QProcess *p) {
            QProcessEnvironment env = p->processEnvironment();
            env.insert("ORVANE_WINDOW_DRIVER", "1");
            env.insert("ORVANE_HOLD_STARTUP", "1");
            p->setProcessEnvironment(env);
        });
        QVERIFY(waitUntilLoaded(1));
        QByteArray settled = m_box->configBytes();
        for (int i = 0; i < 10; ++i) {
            QTest::qWait(500);
            if (m_box->configBytes() == settled)
                break;
            settled = m_box->configBytes();
        }
        const QString log = m_box->launcherDir() + "/OrvaneLauncher.log";
        const qint64 logSize = QFileInfo(log).size();
        QVERIFY(logSize > 0);

        QProcess *second = m_box->launch({}, QString(), asOtherUser());
        QVERIFY2(second->waitForFinished(30000), "the second user's launcher runs on the same installation");
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QCOMPARE(m_box->dialogs(), QString("warning\t提示\t启动器正在被其他用户使用\n"));
        QVERIFY2(m_box->configBytes() == settled, "the refused launcher changed configure.dll");
        QVERIFY(QFileInfo(log).size() >= logSize);
        QVERIFY(!QFile::exists(m_box->launcherDir() + "/temp"));
        QVERIFY(!QFile::exists(m_box->filePath("other user/config/Orvane/TesselLauncher.conf")));
        QCOMPARE(stepReports("10"), 1);
        QCOMPARE(first->state(), QProcess::Running);
    }

    // System V keys come from the key file's inode: a segment left by a
    // launcher of another folder (killed, in a folder since deleted whose
    // inode came back) or held by another user's launcher can share our key.
    // The lock decides; the launcher starts.
    void segmentSharingOurKeyDoesNotBlock()
    {
        QVERIFY(m_box->writeConfig(withService({{"pf", "3"}, {"channel_id", "7"}})));
        const QByteArray keyFile = QFile::encodeName(m_box->filePath("runtime/orvane-47986652.shm"));
        // The key holds only 16 bits of the inode: a segment of some other
        // program on this machine may have it already. A new key file (a new
        // inode) gives a new key until one is free.
        int id = -1;
        for (int attempt = 0; attempt < 50 && id == -1; ++attempt) {
            QFile::remove(QString::fromLocal8Bit(keyFile));
            QFile file(QString::fromLocal8Bit(keyFile));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.close();
            const key_t key = ::ftok(keyFile.constData(), 'Q');
            QVERIFY(key != -1);
            id = ::shmget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
            QVERIFY2(id != -1 || errno == EEXIST, strerror(errno));
        }
        QVERIFY2(id != -1, "no free key for the segment");
        void *held = ::shmat(id, nullptr, 0);
        QVERIFY(held != reinterpret_cast<void *>(-1));

        QProcess *launcher = m_box->launch();
        const bool loaded = waitUntilLoaded(1);
        ::shmdt(held);
        ::shmctl(id, IPC_RMID, nullptr);
        QVERIFY2(loaded, qPrintable(QStringLiteral("launcher ended with %1").arg(launcher->exitCode())));
        QCOMPARE(m_box->dialogs(), QString());
        QVERIFY(endGracefully(launcher));
    }

    void versionArgument_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("stored");
        QTest::newRow("25") << QStringList{"25"} << "25";
        QTest::newRow("25 and a word") << QStringList{"25", "word"} << "25";
        QTest::newRow("-1") << QStringList{"-1"} << "4";
        QTest::newRow("none") << QStringList{} << "4";
    }
    void versionArgument()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, stored);
        QVERIFY(m_box->writeConfig(withService({{"pf", "3"}, {"channel_id", "7"}, {"currentLauncherVersion", "4"}})));
        QProcess *p = m_box->launch(args);
        // The load of this run reports the version the argument stored.
        const auto reportedVersions = [this] {
            QStringList versions;
            for (const auto &r : m_server.requestsFor("/Api/ClientServer/starterStepLog")) {
                const auto fields = reportFields(r);
                if (fields.value("step") == "10")
                    versions << fields.value("launcher_version");
            }
            return versions;
        };
        QTRY_VERIFY_WITH_TIMEOUT(reportedVersions().contains(stored), 30000);
        QVERIFY(endGracefully(p));
        QCOMPARE(m_box->readConfig().value("currentLauncherVersion").toString(), stored);
    }

    // Every state a "configure.dll" and its per-user mirror can be found in,
    // with and without the version argument of the updater's restart.
    void configurationStates_data()
    {
        QTest::addColumn<QString>("file"); // good, corrupt, truncated, array, wrongTypes, plain, missing, readOnly
        QTest::addColumn<QString>("mirror"); // full, none, damaged
        QTest::addColumn<bool>("runs");
        QTest::addColumn<QString>("dialog"); // expected box ("" for none)
        QTest::addColumn<bool>("setAside"); // the damaged file kept as configure.dll.bad

        const QString invalid = "critical\t严重错误\t配置文件不正确，请重新下载并安装启动器\n";
        const struct
        {
            const char *name, *file, *mirror;
            bool runs;
            QString dialog;
            bool setAside;
        } rows[] = {
            {"good", "good", "none", true, "", false},
            {"corrupt, mirror", "corrupt", "full", true, "", true},
            {"truncated, mirror", "truncated", "full", true, "", true},
            {"array, mirror", "array", "full", true, "", true},
            {"array, no mirror", "array", "none", false, invalid, false},
            {"wrong types", "wrongTypes", "none", true, "", false},
            {"corrupt, damaged mirror", "corrupt", "damaged", false, invalid, false},
            {"missing, mirror", "missing", "full", true, "", false},
            {"missing, no mirror", "missing", "none", false, invalid, false},
            {"read-only", "readOnly", "none", true, "", false},
        };
        for (const auto &row : rows) {
            for (const bool withVersion : {false, true}) {
                QTest::addRow("%s%s", row.name, withVersion ? ", version 25" : "")
                    << QString(row.file) << QString(row.mirror) << row.runs << row.dialog << row.setAside;
            }
        }
    }
    void configurationStates()
    {
        QFETCH(QString, file);
        QFETCH(QString, mirror);
        QFETCH(bool, runs);
        QFETCH(QString, dialog);
        QFETCH(bool, setAside);
        const bool withVersion = QString(QTest::currentDataTag()).endsWith("version 25");

        // Room for the launcher copied there: a sanitizer build of it is nearly
        // twice the size of a normal one.
        const qint64 launcherMiB = QFileInfo(QStringLiteral(ORVANE_TEST_LAUNCHER)).size() / (1024 * 1024);
        TmpfsMount readOnlyDisk(QStringLiteral("%1m").arg(launcherMiB + 2));
        if (file == "readOnly") {
            TMPFS_MOUNT_OR_SKIP(readOnlyDisk);
            m_box->setLauncherDir(readOnlyDisk.path());
            QVERIFY(m_box->installLauncher());
        }

        const QJsonObject installation = withService({{"pf", "3"},
                                                      {"channel_id", "7"},
                                                      {"uuid", kUuid},
                                                      {"currentLauncherVersion", "4"},
                                                      {"qvChannelId", "q1"},
                                                      {"gameInstallDir", "/opt/veyrun"}});
        const QByteArray good =
            Orvane::AesCipher::encrypt(QString::fromUtf8(QJsonDocument(installation).toJson())).toUtf8();
        if (file == "good" || file == "readOnly")
            QVERIFY(m_box->writeRaw(good));
        else if (file == "corrupt")
            QVERIFY(m_box->writeRaw(QByteArray(good).replace(0, 32, QByteArray(32, 'A'))));
        else if (file == "truncated")
            QVERIFY(m_box->writeRaw(good.left(good.size() / 2)));
        else if (file == "array")
            QVERIFY(m_box->writeRaw(
                Orvane::AesCipher::encrypt(QString::fromUtf8(QJsonDocument(QJsonArray{installation}).toJson()))
                    .toUtf8()));
        else if (file == "wrongTypes") {
            QJsonObject odd = installation;
            odd.insert("qvChannelId", QJsonObject{{"nested", 1}});
            odd.insert("gameStatus", QJsonArray{6});
            QVERIFY(m_box->writeConfig(odd));
        }
        if (file == "readOnly")
            QVERIFY(readOnlyDisk.remountReadOnly());

        if (mirror == "full") {
            QVariantMap values = installation.toVariantMap();
            m_box->writeMirror(values);
        } else if (mirror == "damaged") {
            m_box->writeMirror({{"pf", QStringList{"3", "4"}},
                                {"channel_id", "seven"},
                                {"uuid", kUuid},
                                {"logServerUrl", m_server.baseUrl()}});
        }
        const QByteArray before = m_box->configBytes();

        QProcess *p = m_box->launch(withVersion ? QStringList{"25"} : QStringList{});
        if (runs) {
            QVERIFY(waitUntilLoaded(1));
            QVERIFY(endGracefully(p));
        } else {
            QVERIFY(p->waitForFinished(30000));
            QCOMPARE(p->exitStatus(), QProcess::NormalExit);
            QCOMPARE(p->exitCode(), 255); // -1 as the system reports it
            QVERIFY2(m_box->configBytes() == before, "a failed load changed configure.dll");
        }
        // A save on a read-only disk cannot succeed: the user is told.
        const QString expectedDialog = file == "readOnly" && withVersion ? QString() : dialog;
        if (file == "readOnly" && withVersion)
            QVERIFY2(m_box->dialogs().startsWith("critical\t加密出错\t"), qPrintable(m_box->dialogs()));
        else
            QCOMPARE(m_box->dialogs(), expectedDialog);
        QCOMPARE(QFile::exists(m_box->configurePath() + ".bad"), setAside);
        if (setAside) {
            // The rebuild is reported to the logging service.
            QTRY_VERIFY_WITH_TIMEOUT(!bugReports().filter("configure damaged, rebuilt from the mirror").isEmpty(),
                                     20000);
        }
        if (!runs)
            return;

        // The installation's values and identity survive every state.
        const QJsonObject after = m_box->readConfig();
        QCOMPARE(after.value("pf").toString(), QString("3"));
        QCOMPARE(after.value("channel_id").toString(), QString("7"));
        QCOMPARE(after.value("uuid").toString(), kUuid);
        QVERIFY2(m_box->mirrorText().contains("uuid=" + kUuid), qPrintable(m_box->mirrorText()));
        if (file != "readOnly")
            QCOMPARE(after.value("currentLauncherVersion").toString(), withVersion ? QString("25") : QString("4"));
        if (file == "wrongTypes") {
            // Written back as found, but only text and numbers reach the mirror.
            QCOMPARE(after.value("qvChannelId").toObject().value("nested").toInt(), 1);
            QVERIFY2(!m_box->mirrorText().contains("@Variant"), qPrintable(m_box->mirrorText()));
            QVERIFY(!m_box->mirrorText().contains("qvChannelId"));
        }
        m_box->killAll();
    }

    // A configuration server that accepts the request and never answers, or
    // answers without end, costs the start-up at most its deadline and a few
    // MiB: as when it cannot be reached, the player is warned and the
    // installed game is offered.
    void brokenConfigurationServerStillOffersInstalledGame_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::newRow("accepts, never answers") << "/silent";
        QTest::newRow("endless body") << "/endless";
        QTest::newRow("gzip bomb with its length") << "/bomb";
    }
    void brokenConfigurationServerStillOffersInstalledGame()
    {
        QFETCH(QString, prefix);
        const QString endpoint = prefix + "/LauncherConfig/getLauncherConfig";
        if (prefix == "/silent") {
            OrvaneTest::FaultPlan silent;
            silent.delayBeforeHeadersMs = 3600 * 1000;
            m_server.serveBytes(endpoint, "{}", silent, "application/json");
        } else if (prefix == "/endless") {
            m_server.serveGenerated(endpoint, -1, false);
        } else {
            m_server.serveGeneratedWithLength(endpoint, 1024LL * 1024 * 1024, true);
        }
        m_server.serveBytes("/cdn/game/Package.json", R"({"full_package_list":[{"game_version":1}]})", {},
                            "application/json");
        const QString installDir = m_box->filePath("games");
        QVERIFY(QDir().mkpath(installDir + "/Tessel"));
        QVERIFY(m_box->writeConfig(withService({{"pf", "3"},
                                                {"channel_id", "7"},
                                                {"configServerUrl", m_server.url(prefix)},
                                                {"gameInstallDir", installDir},
                                                {"gameCdnUrl", m_server.url("/cdn/game/")},
                                                {"gameStatus", "6"},
                                                {"currentGameVersion", "1"},
                                                {"newGameVersion", "1"},
                                                {"currentLauncherVersion", "1"}})));

        LauncherDriver launcher(*m_box);
        QElapsedTimer clock;
        clock.start();
        QProcess *process = launcher.start();
        QVERIFY(process->waitForStarted(30000));
        // The configuration server's deadline is 10 s; the rest is the
        // program's own start on a loaded machine.
        const bool offered = launcher.waitFor(
            [this](const QJsonObject &s) {
                return s["button"] == "开始游戏" && s["buttonEnabled"] == true &&
                       rawDialogs().contains("网络异常：无法连接网络及更新程序，请检查网络情况");
            },
            45000);
        const qint64 peakMiB = peakMemoryKiB(process) / 1024;
        qInfo("%s: installed game offered after %lld ms, launcher's peak resident memory %lld MiB",
              QTest::currentDataTag(), clock.elapsed(), peakMiB);
        QVERIFY2(offered,
                 qPrintable(QJsonDocument(launcher.lastState()).toJson(QJsonDocument::Compact) + rawDialogs()));
        QCOMPARE(m_server.requestsFor(endpoint).size(), 1);
        QCOMPARE(launcher.lastState()["status"].toInt(), 6);
        QCOMPARE(m_box->dialogs(), QString());
        QVERIFY2(peakMiB > 0 && peakMiB < 400, qPrintable(QString::number(peakMiB)));
        QCOMPARE(launcher.send("click closeBtn")["ok"], QJsonValue(true));
        QVERIFY(process->waitForFinished(30000));
        QCOMPARE(m_box->readConfig().value("gameStatus").toString(), QString("6"));
    }

    void invalidConfigurationEndsWithMinusOne()
    {
        QVERIFY(m_box->writeRaw("{\"pf\": \"3\"}"));
        QProcess *p = m_box->launch();
        QVERIFY(p->waitForFinished(30000));
        QCOMPARE(p->exitCode(), 255); // -1 as the system reports it
        QCOMPARE(m_box->dialogs(), QString("critical\t严重错误\t配置文件不正确，请重新下载并安装启动器\n"));
        QStringList found;
        QDirIterator it(m_box->filePath("data"), {"orvane.log"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
        // Logged before the application name is set: the folder is named
        // after the program (the README says so).
        QCOMPARE(found, QStringList{m_box->filePath("data/OrvaneLauncher/orvane.log")});
        QFile log(found.first());
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().trimmed().endsWith("] Init Launcher Configurator faild"));
    }
};

QTEST_GUILESS_MAIN(TestLauncherStartup)
#include "tst_launcherstartup.moc"
