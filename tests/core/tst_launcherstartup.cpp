// The launcher's start-up as a real program: single instance, the version
// argument, the configuration load and its failure exit.
#include "AesCipher.h"
#include "TestHttpServer.h"
#include "../support/ReportDecoder.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

class TestLauncherStartup : public QObject
{
    Q_OBJECT

    OrvaneTest::TestHttpServer m_server;
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_launcherDir;
    QList<QProcess *> m_processes;

    QString dialogLog() const { return m_root->filePath("dialogs.txt"); }
    QString launcherPath() const { return m_launcherDir + "/OrvaneLauncher"; }

    void writeConfig(const QJsonObject &object)
    {
        QJsonObject withService = object;
        withService.insert("logServerUrl", m_server.baseUrl());
        QFile f(m_launcherDir + "/configure.dll");
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(Orvane::AesCipher::encrypt(QString::fromUtf8(QJsonDocument(withService).toJson())).toUtf8());
    }
    QJsonObject readConfig() const
    {
        QFile f(m_launcherDir + "/configure.dll");
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(Orvane::AesCipher::decrypt(QString::fromUtf8(f.readAll())).toUtf8()).object();
    }
    QString readDialogs() const
    {
        QFile f(dialogLog());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    QProcess *launch(const QStringList &args = {})
    {
        auto *p = new QProcess(this);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", m_root->filePath("config"));
        env.insert("XDG_DATA_HOME", m_root->filePath("data"));
        env.insert("HOME", m_root->filePath("home"));
        // The single-instance token is named after a file in the temp folder:
        // a private temp folder keeps parallel test runs apart.
        env.insert("TMPDIR", m_root->filePath("tmp"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("ORVANE_DIALOG_LOG", dialogLog());
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedChannels);
        p->start(launcherPath(), args);
        m_processes << p;
        return p;
    }
    int stepReports(const QString &step)
    {
        int count = 0;
        for (const auto &r : m_server.requestsFor("/Api/ClientServer/starterStepLog"))
            count += SignedQuery::fromRawQuery(r.query).fields().value("step") == step;
        return count;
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
        m_root = std::make_unique<QTemporaryDir>();
        for (const char *sub : {"config", "data", "home", "tmp", "Orvane Launcher"})
            QDir(m_root->path()).mkpath(sub);
        m_launcherDir = m_root->filePath("Orvane Launcher");
        QVERIFY(QFile::copy(ORVANE_BIN_DIR "/OrvaneLauncher", launcherPath()));
        m_server.clearRequests();
    }
    void cleanup()
    {
        for (QProcess *p : m_processes) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
        qDeleteAll(m_processes);
        m_processes.clear();
    }

    void secondInstanceIsRefused()
    {
        writeConfig({{"pf", "3"}, {"channel_id", "7"}});
        QProcess *first = launch();
        QVERIFY(waitUntilLoaded(1));
        QVERIFY(QFile::exists(m_launcherDir + "/OrvaneLauncher.log"));
        QFile logFile(m_launcherDir + "/OrvaneLauncher.log");

        QProcess *second = launch();
        QVERIFY(second->waitForFinished(30000));
        QCOMPARE(second->exitCode(), 0);
        QCOMPARE(readDialogs(), QString("warning\t提示\t启动器已启动\n"));
        QCOMPARE(first->state(), QProcess::Running);
        // The refused start did not touch the running launcher's log.
        QVERIFY(QFile::exists(m_launcherDir + "/OrvaneLauncher.log"));
        QCOMPARE(stepReports("10"), 1);
        QVERIFY(endGracefully(first));
    }

    void killedLauncherDoesNotBlockNextStart()
    {
        writeConfig({{"pf", "3"}, {"channel_id", "7"}});
        QProcess *first = launch();
        QVERIFY(waitUntilLoaded(1));
        first->kill();
        QVERIFY(first->waitForFinished(10000));

        QProcess *next = launch();
        QVERIFY(waitUntilLoaded(2));
        QCOMPARE(next->state(), QProcess::Running);
        QCOMPARE(readDialogs(), QString());
        QVERIFY(endGracefully(next));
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
        writeConfig({{"pf", "3"}, {"channel_id", "7"}, {"currentLauncherVersion", "4"}});
        QProcess *p = launch(args);
        // The load of this run reports the version the argument stored.
        const auto reportedVersions = [this] {
            QStringList versions;
            for (const auto &r : m_server.requestsFor("/Api/ClientServer/starterStepLog")) {
                const auto fields = SignedQuery::fromRawQuery(r.query).fields();
                if (fields.value("step") == "10")
                    versions << fields.value("launcher_version");
            }
            return versions;
        };
        QTRY_VERIFY_WITH_TIMEOUT(reportedVersions().contains(stored), 30000);
        QVERIFY(endGracefully(p));
        QCOMPARE(readConfig().value("currentLauncherVersion").toString(), stored);
    }

    void invalidConfigurationEndsWithMinusOne()
    {
        QFile f(m_launcherDir + "/configure.dll");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{\"pf\": \"3\"}");
        f.close();
        QProcess *p = launch();
        QVERIFY(p->waitForFinished(30000));
        QCOMPARE(p->exitCode(), 255); // -1 as the system reports it
        QCOMPARE(readDialogs(), QString("critical\t严重错误\t配置文件不正确，请重新下载并安装启动器\n"));
        QStringList found;
        QDirIterator it(m_root->filePath("data"), {"orvane.log"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
        QCOMPARE(found.size(), 1);
        QFile log(found.first());
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().trimmed().endsWith("] Init Launcher Configurator faild"));
    }
};

QTEST_GUILESS_MAIN(TestLauncherStartup)
#include "tst_launcherstartup.moc"
