// The configuration store in-process: loading, defaults, the mirror, the
// background saves and the step reports it triggers (received by the
// project's test server through real sockets).
#include "TestHttpServer.h"
#include "config/AesCipher.h"
#include "config/LauncherConfigurator.h"
#include "platform/AtomicFileWriter.h"
#include "platform/Constants.h"
#include "platform/Platform.h"
#include "reporting/Dialogs.h"
#include "reporting/LaunchStepLogger.h"
#include "reportprotocol/ReportDecoder.h"
#include "reportprotocol/SignedQuery.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <iostream>
#include <string>

using namespace Orvane;

namespace {

// A fixed uuid written into configuration files, so tests can check that it is kept or rebuilt
// unchanged.
const QString kUuid = QStringLiteral("6f9619ff-8b86-4d01-b42d-00c04fc964ff");

// Another process on the same "configure.dll": this program started again
// with "--child" and steps, run in order, then it ends without an event loop
// (as a launcher that ends right after a change):
//   load           load(), prints "loaded CODE"
//   set=KEY=VALUE  setValue
//   wait           waits for the saves so far, prints "ready N" and waits
//                  for a line on standard input
int childMain(int argc, char *argv[])
{
    // The child runs without the test framework. Its steps start at argv[2], because argv[1] is
    // "--child".
    QCoreApplication app(argc, argv);
    auto *c = LauncherConfigurator::instance();
    int waits = 0;
    for (int i = 2; i < argc; ++i) {
        const QString step = QString::fromLocal8Bit(argv[i]);
        if (step == QLatin1String("load")) {
            std::cout << "loaded " << int(c->load()) << std::endl;
        } else if (step.startsWith(QLatin1String("set="))) {
            // Only the first '=' part is the key; the rest is joined again, so "set=a=b=c" sets
            // "a" to "b=c".
            const QStringList parts = step.mid(4).split(QLatin1Char('='));
            c->setValue(parts.at(0), parts.mid(1).join(QLatin1Char('=')));
        } else if (step == QLatin1String("wait")) {
            c->waitForPendingSaves();
            // The numbered "ready" line lets the parent tell the waits apart. The child then
            // blocks on standard input until go() writes a line.
            std::cout << "ready " << ++waits << std::endl;
            std::string line;
            std::getline(std::cin, line);
        }
    }
    // With no event loop, the child waits for its background saves itself, then prints "done" for
    // finish().
    c->waitForPendingSaves();
    std::cout << "done" << std::endl;
    return 0;
}

class Child
{
public:
    // `configHome` makes it another user, with a mirror of its own.
    Child(const QStringList &steps, const QString &configHome = QString())
    {
        // The child inherits this process's environment, including the XDG folders set in
        // initTestCase. It runs the same executable, so it uses the same "configure.dll". Only a
        // given configHome changes the mirror it uses.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!configHome.isEmpty())
            env.insert("XDG_CONFIG_HOME", configHome);
        m_process.setProcessEnvironment(env);
        m_process.setReadChannel(QProcess::StandardOutput);
        m_process.start(QCoreApplication::applicationFilePath(), QStringList{"--child"} + steps);
    }
    ~Child()
    {
        // A child still blocked on standard input after a failed test is killed here.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // Keeps the event loop running: the test server answers the child's reports.
    bool waitFor(const QByteArray &line)
    {
        // qWaitFor processes events while polling, which is what lets the test server answer the
        // child's reports. Output builds up in m_output, and the newline is part of the match, so
        // "ready 1" does not match "ready 12".
        return QTest::qWaitFor(
            [&] {
                m_output += m_process.readAllStandardOutput();
                return m_output.contains(line + '\n');
            },
            30000);
    }
    void go() { m_process.write("go\n"); }
    bool finish()
    {
        // Succeeds only if "done" appears, the process ends within 10 seconds and it exits with
        // code 0.
        return waitFor("done") && QTest::qWaitFor([&] { return m_process.state() == QProcess::NotRunning; }, 10000) &&
               m_process.exitCode() == 0;
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

} // namespace

class TestConfigurator : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    // Receives the step and bug reports over real sockets and serves the answers set in
    // initTestCase.
    OrvaneTest::TestHttpServer m_server;
    // Dialogs recorded by the presenter instead of shown.
    QList<Dialogs::Message> m_dialogs;
    QString m_path;

    // Adds this server's URL under the log server key, so the code under test sends its reports
    // here.
    void writeConfig(const QJsonObject &object)
    {
        QJsonObject withService = object;
        withService.insert(kLogServerUrlKey, m_server.baseUrl());
        writeRaw(AesCipher::encrypt(QString::fromUtf8(QJsonDocument(withService).toJson())).toUtf8());
    }
    void writeRaw(const QByteArray &bytes)
    {
        QFile f(m_path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    QJsonObject readConfig()
    {
        // Waits for background saves first, so the file reflects the last change. A missing or
        // undecryptable file gives an empty object.
        LauncherConfigurator::instance()->waitForPendingSaves();
        QFile f(m_path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(AesCipher::decrypt(QString::fromUtf8(f.readAll())).toUtf8()).object();
    }
    QList<QMap<QString, QString>> reportsAt(const QString &path)
    {
        QList<QMap<QString, QString>> reports;
        for (const auto &r : m_server.requestsFor(path)) {
            // As the publisher reads it.
            Orvane::SignedQuery q = Orvane::SignedQuery::fromTarget(r.target);
            const bool valid = q.verify() == Orvane::SignedQuery::Status::Valid;
            auto fields = Orvane::ReportDecoder::decode(q.data()).toMap();
            fields.insert("__signatureValid", valid ? "yes" : "no");
            fields.insert("__g", q.g());
            reports << fields;
        }
        return reports;
    }

private slots:
    void initTestCase()
    {
        // The XDG folders must point into the temporary home before anything reads them, so the
        // mirror and data stay inside the test's folder.
        qputenv("XDG_CONFIG_HOME", m_home.filePath("config").toUtf8());
        qputenv("XDG_DATA_HOME", m_home.filePath("data").toUtf8());
        QVERIFY(m_server.start());
        m_server.serveBytes(LaunchStepLogger::kStepLogPath, "{}", {}, "application/json");
        m_server.serveBytes(LaunchStepLogger::kBugLogPath, "{}", {}, "application/json");
        // Each dialog is recorded and the presenter returns false, so no test blocks on a window.
        Dialogs::setPresenter([this](const Dialogs::Message &m) {
            m_dialogs << m;
            return false;
        });
        m_path = QCoreApplication::applicationDirPath() + "/configure.dll";
    }
    void init()
    {
        // Pending saves must end before the file is removed, or a save from the previous test
        // could create it again. Clearing the mirror means rebuilds only see this test's values.
        LauncherConfigurator::instance()->waitForPendingSaves();
        Platform::configurationMirror()->clear();
        QFile::remove(m_path);
        m_dialogs.clear();
        m_server.clearRequests();
    }
    void cleanup() { AtomicFileWriter::setSyncFunctionForTesting({}); }
    void cleanupTestCase()
    {
        LauncherConfigurator::instance()->waitForPendingSaves();
        QFile::remove(m_path);
    }

    void loadAppliesDefaultsOnce()
    {
        // qvChannelId is not one of the keys the configurator fills, so it shows whether unknown
        // keys survive a save.
        writeConfig({{"pf", "3"}, {"channel_id", "7"}, {"packageVersion", 7}, {"qvChannelId", "x1"}});
        auto *c = LauncherConfigurator::instance();
        QCOMPARE(c->load(), Success);
        QCOMPARE(c->configurePath(), m_path);
        QCOMPARE(c->currentLauncherVersion(), QString("7"));
        // Missing keys get defaults: the install folder becomes the application folder, and the
        // uuid is generated in lower-case hyphenated form.
        QCOMPARE(c->value(kGameInstallDirKey), QCoreApplication::applicationDirPath());
        const QString uuid = c->value(kUuidKey);
        QVERIFY(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
                    .match(uuid)
                    .hasMatch());
        QCOMPARE(c->value("packageVersion"), QString("7")); // a JSON number reads as text

        // Written back with every key, unknown ones included, and kept on the next load.
        const QJsonObject saved = readConfig();
        QCOMPARE(saved.value("uuid").toString(), uuid);
        QCOMPARE(saved.value("qvChannelId").toString(), QString("x1"));
        // A second load keeps the same uuid, so defaults only fill keys that are missing.
        QCOMPARE(c->load(), Success);
        QCOMPARE(c->value(kUuidKey), uuid);

        // Mirrored to the per-user settings.
        auto mirror = Platform::configurationMirror();
        QCOMPARE(mirror->value("uuid").toString(), uuid);
        QCOMPARE(mirror->value("channel_id").toString(), QString("7"));
    }

    void deletedFileIsRebuiltFromMirror()
    {
        writeConfig({{"pf", "3"}, {"channel_id", "7"}, {"currentGameVersion", "12"}});
        auto *c = LauncherConfigurator::instance();
        QCOMPARE(c->load(), Success);
        const QString uuid = c->value(kUuidKey);
        // Waiting first means no pending save recreates the file after it is removed, so the next
        // load really finds it missing.
        c->waitForPendingSaves();
        QVERIFY(QFile::remove(m_path));

        // With the file missing but the mirror filled, load succeeds, writes the file again and
        // shows no dialog.
        QCOMPARE(c->load(), Success);
        QVERIFY(QFile::exists(m_path));
        QCOMPARE(c->value(kUuidKey), uuid);
        QCOMPARE(c->currentGameVersion(), QString("12"));
        QCOMPARE(readConfig().value("pf").toString(), QString("3"));
        QVERIFY(m_dialogs.isEmpty());
    }

    // A damaged "configure.dll" is rebuilt from a mirror that is itself partly
    // damaged (hand edits, another version's values): only values of the
    // expected shape are taken, the rest start from their defaults.
    void damagedMirrorGivesOnlyWellShapedValues_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<bool>("taken");
        const QString uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
        // Only the plain hyphenated uuid, digit-only versions given as text or number, and
        // non-empty text are taken. Braces, lists, maps, words, a minus sign or an empty string
        // are not.
        QTest::newRow("uuid") << "uuid" << QVariant(uuid) << true;
        QTest::newRow("uuid of another shape") << "uuid" << QVariant("{" + uuid + "}") << false;
        QTest::newRow("uuid as a list") << "uuid" << QVariant(QStringList{uuid}) << false;
        QTest::newRow("version as text of digits") << "currentGameVersion" << QVariant("12") << true;
        QTest::newRow("version as a number") << "currentGameVersion" << QVariant(12) << true;
        QTest::newRow("version not a number") << "currentGameVersion" << QVariant("twelve") << false;
        QTest::newRow("version negative") << "currentGameVersion" << QVariant("-12") << false;
        QTest::newRow("folder as text") << "gameInstallDir" << QVariant("/opt/veyrun") << true;
        QTest::newRow("folder as a map") << "gameInstallDir" << QVariant(QVariantMap{{"a", 1}}) << false;
        QTest::newRow("empty text") << "qvChannelId" << QVariant(QString()) << false;
    }

    void damagedMirrorGivesOnlyWellShapedValues()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(bool, taken);
        // Valid cipher text of a JSON array, not an object, so the file counts as damaged and is
        // rebuilt from the mirror.
        writeRaw(AesCipher::encrypt("[\"not an object\"]").toUtf8());
        {
            auto mirror = Platform::configurationMirror();
            mirror->setValue("pf", "3");
            mirror->setValue("channel_id", "7");
            // The server URL goes into the mirror as well, because the rebuilt configuration is
            // where the reports' destination comes from.
            mirror->setValue(kLogServerUrlKey, m_server.baseUrl());
            mirror->setValue(key, stored);
        }
        auto *c = LauncherConfigurator::instance();
        QCOMPARE(c->load(), Success);
        const QJsonObject saved = readConfig();
        QCOMPARE(saved.value("pf").toString(), QString("3"));
        QCOMPARE(saved.value("channel_id").toString(), QString("7"));
        const QString value = c->value(key);
        if (taken)
            QCOMPARE(value, stored.toString());
        else
            QVERIFY2(value != stored.toString() || value.isEmpty(), qPrintable(value));
        // Whatever the mirror held, the rebuilt file and the mirror hold text.
        QVERIFY(!saved.value(key).isObject() && !saved.value(key).isArray());
        // Whether taken or replaced by a default, the uuid must end in lower-case hyphenated form.
        if (key == "uuid")
            QVERIFY(QRegularExpression("^[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}$").match(value).hasMatch());
        // The damaged file is kept beside the original with ".bad" added, then removed so the next
        // test starts clean.
        QVERIFY(QFile::exists(m_path + ".bad"));
        QFile::remove(m_path + ".bad");
    }

    void invalidFilesAreRejected_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("plain json") << QByteArray("{\"pf\": \"3\"}");
        QTest::newRow("empty") << QByteArray();
        // Cipher text that decrypts to text that is not JSON.
        QTest::newRow("encrypted non-json") << AesCipher::encrypt("pf=3").toUtf8();
    }
    void invalidFilesAreRejected()
    {
        QFETCH(QByteArray, content);
        writeRaw(content);
        // All three contents give ConfigureInvalid and exactly one critical dialog.
        QCOMPARE(LauncherConfigurator::instance()->load(), ConfigureInvalid);
        QCOMPARE(m_dialogs.size(), 1);
        QCOMPARE(m_dialogs.first().kind, Dialogs::Kind::Critical);
        QCOMPARE(m_dialogs.first().title, QString("严重错误"));
        QCOMPARE(m_dialogs.first().text, QString("配置文件不正确，请重新下载并安装启动器"));
    }

    void missingFileWithEmptyMirrorIsReported()
    {
        auto *c = LauncherConfigurator::instance();
        // The report goes to the service known so far.
        QCOMPARE(c->load(), ConfigureInvalid);
        QVERIFY(!QFile::exists(m_path)); // a load only reads; it creates no empty file
        QCOMPARE(m_dialogs.size(), 1);
        QCOMPARE(m_dialogs.first().text, QString("配置文件不正确，请重新下载并安装启动器"));
        const auto bugs = reportsAt(LaunchStepLogger::kBugLogPath);
        QCOMPARE(bugs.size(), 1);
        QCOMPARE(bugs.first().value("step"), QString("10"));
        // The text ends in " : " followed by nothing.
        QCOMPARE(bugs.first().value("error_content"), "local configure does not exist, path : " + m_path + " : ");
    }

    void unopenableFileGivesReadFailed()
    {
        // A folder in the file's place cannot be opened, not even by root.
        QVERIFY(QDir().mkpath(m_path));
        QCOMPARE(LauncherConfigurator::instance()->load(), ReadFailed);
        // The folder is removed before the remaining checks, so a failing check does not leave it
        // in place for later tests.
        QVERIFY(QDir().rmdir(m_path));
        QCOMPARE(m_dialogs.size(), 1);
        QCOMPARE(m_dialogs.first().title, QString("提示"));
        QCOMPARE(m_dialogs.first().text, QString("读取配置文件失败，请重新打开启动器"));
        const auto bugs = reportsAt(LaunchStepLogger::kBugLogPath);
        QCOMPARE(bugs.size(), 1);
        QCOMPARE(bugs.first().value("error_content"), QString("configure parse failed : "));
    }

    void lastOfManyQuickSetsEndsOnDisk()
    {
        writeConfig({{"pf", "1"}});
        auto *c = LauncherConfigurator::instance();
        QCOMPARE(c->load(), Success);
        // 201 quick changes, values 0 to 200, are each accepted with 0. An empty value is refused
        // with 2 and leaves "200" in place.
        for (int i = 0; i <= 200; ++i)
            QCOMPARE(c->setValue(kGameStatusKey, QString::number(i)), 0);
        QCOMPARE(c->setValue(kGameStatusKey, QString()), 2);
        QCOMPARE(c->value(kGameStatusKey), QString("200"));
        // However many saves were queued, the file must end with the last value.
        QCOMPARE(readConfig().value("gameStatus").toString(), QString("200"));
        // No temporary files are left beside it.
        const QStringList leftovers =
            QDir(QCoreApplication::applicationDirPath()).entryList({"configure.dll*"}, QDir::Files | QDir::Hidden);
        QCOMPARE(leftovers, QStringList{"configure.dll"});
    }

    void saveNeverLeavesHalfFile()
    {
        writeConfig({{"pf", "1"}});
        auto *c = LauncherConfigurator::instance();
        QCOMPARE(c->load(), Success);
        // A save that cannot write (its folder is gone) leaves nothing behind
        // and saveTo reports it.
        QTemporaryDir dir;
        // The "missing" folder does not exist, so this save must fail. The next one, into an
        // existing folder, must succeed.
        QVERIFY(!c->saveTo(dir.filePath("missing/configure.dll")));
        QVERIFY(c->saveTo(dir.filePath("copy.dll")));
        QFile copy(dir.filePath("copy.dll"));
        QVERIFY(copy.open(QIODevice::ReadOnly));
        // The copy is encrypted like the main file and holds the same values.
        QCOMPARE(QJsonDocument::fromJson(AesCipher::decrypt(QString::fromUtf8(copy.readAll())).toUtf8())
                     .object()
                     .value("pf")
                     .toString(),
                 QString("1"));
    }

    void versionArgumentIsStoredBeforeLoad()
    {
        writeConfig({{"pf", "1"}, {"currentLauncherVersion", "3"}});
        auto *c = LauncherConfigurator::instance();
        // The second argument, "25", becomes the launcher version. Given before load, it wins over
        // the "3" in the file and is written back.
        QVERIFY(c->UpdateConfigureJson({"OrvaneLauncher", "25", "extra"}));
        QCOMPARE(c->load(), Success);
        QCOMPARE(c->currentLauncherVersion(), QString("25"));
        QCOMPARE(readConfig().value("currentLauncherVersion").toString(), QString("25"));
    }

    void newGameVersionIsApplied()
    {
        writeConfig({{"pf", "1"}, {"newGameVersion", "42"}});
        auto *c = LauncherConfigurator::instance();
        QCOMPARE(c->load(), Success);
        // applyNewGameVersion makes newGameVersion the current game version and saves it.
        c->applyNewGameVersion();
        QCOMPARE(c->currentGameVersion(), QString("42"));
        QCOMPARE(readConfig().value("currentGameVersion").toString(), QString("42"));
    }

    // Two launchers of two users on one installation, each with its own view
    // of the file since its load: each save puts only its own changes over
    // what is on disk, so neither undoes the other's (a stale "gameStatus"
    // without "currentGameVersion" over an installed game).
    void twoProcessesKeepEachOthersChanges()
    {
        // Both children load the same file. After the first's changes are saved ("ready 2"), the
        // second saves a change made from its older view. Then the first saves once more. The
        // final file must hold all four changes and the keys written here.
        writeConfig({{"pf", "3"},
                     {"channel_id", "7"},
                     {"uuid", kUuid},
                     {"gameInstallDir", "/opt/veyrun"},
                     {"currentLauncherVersion", "4"},
                     {"gameStatus", "0"},
                     {"qvChannelId", "x1"}});
        // Separate config homes give each child a mirror of its own, as two users would have.
        QTemporaryDir firstUser, secondUser;
        Child first({"load", "wait", "set=gameStatus=6", "set=currentGameVersion=12", "wait", "set=closeToTray=1"},
                    firstUser.path());
        Child second({"load", "wait", "set=downloadSpeedLimit=100"}, secondUser.path());
        QVERIFY(first.waitFor("loaded 0"));
        QVERIFY(second.waitFor("ready 1"));
        QVERIFY(first.waitFor("ready 1"));

        first.go();
        QVERIFY(first.waitFor("ready 2"));
        second.go();
        QVERIFY(second.finish());
        first.go();
        QVERIFY(first.finish());

        const QJsonObject saved = readConfig();
        QCOMPARE(saved.value("gameStatus").toString(), QString("6"));
        QCOMPARE(saved.value("currentGameVersion").toString(), QString("12"));
        QCOMPARE(saved.value("downloadSpeedLimit").toString(), QString("100"));
        QCOMPARE(saved.value("closeToTray").toString(), QString("1"));
        QCOMPARE(saved.value("qvChannelId").toString(), QString("x1"));
        QCOMPARE(saved.value("uuid").toString(), kUuid);
    }

    // A change whose save failed goes with the next save, although that save
    // only merges its own change into the file.
    void changeOfFailedSaveGoesWithTheNext()
    {
        writeConfig({{"pf", "3"},
                     {"channel_id", "7"},
                     {"uuid", kUuid},
                     {"gameInstallDir", "/opt/veyrun"},
                     {"currentLauncherVersion", "4"}});
        auto *c = LauncherConfigurator::instance();
        QCOMPARE(c->load(), Success);
        c->waitForPendingSaves();
        // From here every save fails at the sync step, as a failing disk would.
        AtomicFileWriter::setSyncFunctionForTesting([](QFileDevice &, QString *reason) {
            *reason = QStringLiteral("Input/output error");
            return false;
        });
        QCOMPARE(c->setValue(kCurrentGameVersionKey, "12"), 0);
        c->waitForPendingSaves();
        QVERIFY(!readConfig().contains("currentGameVersion"));
        QTRY_COMPARE(m_dialogs.size(), 1);
        QCOMPARE(m_dialogs.first().title, QString("加密出错"));

        AtomicFileWriter::setSyncFunctionForTesting({});
        // Only gameStatus is changed, yet the save must also carry the currentGameVersion whose
        // own save failed.
        QCOMPARE(c->setValue(kGameStatusKey, "6"), 0);
        const QJsonObject saved = readConfig();
        QCOMPARE(saved.value("gameStatus").toString(), QString("6"));
        QCOMPARE(saved.value("currentGameVersion").toString(), QString("12"));
    }

    // A value set right before the launcher ends is in the mirror: the file
    // lost, the next start rebuilds it with that value, not the one before.
    void lastChangeSurvivesLostFile()
    {
        writeConfig({{"pf", "3"},
                     {"channel_id", "7"},
                     {"uuid", kUuid},
                     {"gameInstallDir", "/opt/veyrun"},
                     {"currentLauncherVersion", "4"},
                     {"currentGameVersion", "11"}});
        // The child ends right after setting the value, with no event loop, yet the file must hold
        // 12 and so must the mirror shared through the inherited environment.
        Child changer({"load", "set=currentGameVersion=12"});
        QVERIFY(changer.waitFor("loaded 0"));
        QVERIFY(changer.finish());
        QCOMPARE(readConfig().value("currentGameVersion").toString(), QString("12"));
        QVERIFY(QFile::remove(m_path));

        // This load finds no file and rebuilds it from the mirror, which must give 12, not 11.
        Child next({"load"});
        QVERIFY(next.waitFor("loaded 0"));
        QVERIFY(next.finish());
        const QJsonObject rebuilt = readConfig();
        QCOMPARE(rebuilt.value("uuid").toString(), kUuid);
        QCOMPARE(rebuilt.value("currentGameVersion").toString(), QString("12"));
    }

    // Values come from the publisher's server (URLs, versions, a digest):
    // a value of megabytes is refused and reported, the previous one kept in
    // the map, the file and the mirror.
    void overlongValueIsRefused_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("stored");
        // A value of exactly kMaxValueLength characters is stored; one more character, or 3 MiB,
        // is refused.
        QTest::newRow("at the limit") << LauncherConfigurator::kMaxValueLength << true;
        QTest::newRow("one more") << LauncherConfigurator::kMaxValueLength + 1 << false;
        QTest::newRow("3 MiB") << 3 * 1024 * 1024 << false;
    }
    void overlongValueIsRefused()
    {
        QFETCH(int, length);
        QFETCH(bool, stored);
        const QString old = "http://news.example/old";
        writeConfig({{"pf", "3"},
                     {"channel_id", "7"},
                     {"uuid", kUuid},
                     {"gameInstallDir", "/opt/veyrun"},
                     {"currentLauncherVersion", "4"},
                     {"backgroundUrl", old}});
        auto *c = LauncherConfigurator::instance();
        QCOMPARE(c->load(), Success);
        // The file's bytes are taken after pending saves, so a refused value can be checked
        // against them byte for byte.
        c->waitForPendingSaves();
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();

        const QString prefix = "http://news.example/";
        // The URL is exactly `length` characters long: the 20-character prefix plus length − 20
        // filler characters.
        const QString url = prefix + QString(length - prefix.size(), QLatin1Char('a'));
        const int result = c->setValue(kBackgroundUrlKey, url);
        const QJsonObject saved = readConfig();
        const QString mirrored = Platform::configurationMirror()->value(kBackgroundUrlKey).toString();
        if (stored) {
            QCOMPARE(result, 0);
            QCOMPARE(c->value(kBackgroundUrlKey), url);
            QCOMPARE(saved.value("backgroundUrl").toString(), url);
            QCOMPARE(mirrored, url);
            return;
        }
        // A refusal returns 3 and leaves the map, the file bytes and the mirror as they were. It
        // shows no dialog but sends a bug report.
        QCOMPARE(result, 3);
        QCOMPARE(c->value(kBackgroundUrlKey), old);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(file.readAll() == before, "the refused value changed configure.dll");
        QCOMPARE(mirrored, old);
        QVERIFY(m_dialogs.isEmpty());
        const auto refused = [this] {
            for (const auto &r : reportsAt(LaunchStepLogger::kBugLogPath)) {
                if (r.value("error_content").startsWith("configure value refused, too long"))
                    return r.value("error_content");
            }
            return QString();
        };
        // The report arrives in the background, so it is polled for up to 20 seconds. It must name
        // the key and the refused length.
        QTRY_VERIFY_WITH_TIMEOUT(!refused().isEmpty(), 20000);
        QVERIFY2(refused().contains(QString("backgroundUrl: %1 characters").arg(length)), qPrintable(refused()));
    }

    void loadReportsStepsWithIdentity()
    {
        writeConfig({{"pf", "3"},
                     {"channel_id", "7"},
                     {"currentLauncherVersion", "9"},
                     {"uuid", "{0f8fad5b-d9cb-469f-a165-70867728950e}"}});
        QCOMPARE(LauncherConfigurator::instance()->load(), Success);
        const QString uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
        // Progress reports of earlier loads may still be arriving; ours carry this uuid.
        const auto ours = [&] {
            QList<QMap<QString, QString>> list;
            for (const auto &r : reportsAt(LaunchStepLogger::kStepLogPath))
                if (r.value("uuid") == uuid)
                    list << r;
            std::sort(list.begin(), list.end(),
                      [](const auto &a, const auto &b) { return a["step"].toInt() < b["step"].toInt(); });
            return list;
        };
        // Two reports are expected. Step 1 is sent before the configuration is read, so its
        // identity fields hold -1, -1 and 0. Step 10 carries the loaded pf, channel and launcher
        // version, and a game version of 0, since none was set.
        QTRY_COMPARE_WITH_TIMEOUT(ours().size(), 2, 20000);
        const auto reports = ours();
        const auto &started = reports.at(0);
        const auto &loaded = reports.at(1);
        QCOMPARE(started.value("step"), QString("1"));
        QCOMPARE(started.value("pf_id"), QString("-1"));
        QCOMPARE(started.value("channel_id"), QString("-1"));
        QCOMPARE(started.value("launcher_version"), QString("0"));
        QCOMPARE(loaded.value("step"), QString("10"));
        QCOMPARE(loaded.value("pf_id"), QString("3"));
        QCOMPARE(loaded.value("channel_id"), QString("7"));
        QCOMPARE(loaded.value("launcher_version"), QString("9"));
        QCOMPARE(loaded.value("game_version"), QString("0"));
        for (const auto &r : reports) {
            QCOMPARE(r.value("__signatureValid"), QString("yes"));
            QCOMPARE(r.value("__g"), QString("12"));
            // deviceTime must be within 60 seconds of the current time.
            QVERIFY(qAbs(r.value("deviceTime").toLongLong() - QDateTime::currentSecsSinceEpoch()) < 60);
            QVERIFY(r.contains("costTime"));
            QCOMPARE(r.size(), 8 + 2);
        }
    }
};

int main(int argc, char *argv[])
{
    // A first argument of "--child" runs the child's steps instead of the tests. This is why main
    // is written out rather than generated by a QTest macro.
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0)
        return childMain(argc, argv);
    QCoreApplication app(argc, argv);
    TestConfigurator test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_configurator.moc"
