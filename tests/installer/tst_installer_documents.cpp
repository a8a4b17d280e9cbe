// The installer's document readers on small JSON fixtures: the server's reply,
// the manifest "Package.json", the launcher version file and the game's file
// list; and where the bytes of a split archive lie. Then the reads themselves
// against real servers that never answer, answer without end or send a gzip
// bomb: every read the installer makes ends within its deadline, as a failure.
#include "../downloader/IsolatedHome.h"
#include "../support/GameInstallerTestAccess.h"
#include "TestHttpServer.h"
#include "config/AesCipher.h"
#include "config/LauncherConfigurator.h"
#include "installer/ArchiveVolumes.h"
#include "installer/GameFileList.h"
#include "installer/GameInstaller.h"
#include "installer/GameRepair.h"
#include "installer/PackageManifest.h"
#include "installer/ServerDocuments.h"
#include "platform/Constants.h"
#include "reporting/FailureReporter.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>
#include <QtTest>

using namespace Orvane;

namespace {

// Two 32-hex-digit digests, the second in upper case. Because they differ, the tests can tell
// which file or package a value came from, and the upper case shows such digests are accepted.
const QString kMd5A = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kMd5B = QStringLiteral("FEDCBA9876543210FEDCBA9876543210");

// Changes a member, or removes it when given QJsonValue::Undefined.
using Changes = QList<QPair<QString, QJsonValue>>;

// Takes the object by value, so the templates in `manifest()` stay untouched. Changes apply in
// list order, so a later change to the same key wins.
QJsonObject changed(QJsonObject object, const Changes &changes)
{
    for (const auto &change : changes) {
        if (change.second.isUndefined())
            object.remove(change.first);
        else
            object.insert(change.first, change.second);
    }
    return object;
}

// A usable manifest of one version with two package files, with changes to
// the version's members and to its first file.
QByteArray manifest(const Changes &package, const Changes &file = {})
{
    // The first file is a 7z archive of 1000 bytes; the second is a plain file of 20. That makes
    // the 1020 bytes `tasks()` expects from `totalFileSize`.
    const QJsonObject first{
        {"unpack_type", "7z"}, {"md5", kMd5A}, {"file_size", 1000}, {"sub_package_path", "v3/Veyrun.7z.001"}};
    const QJsonObject second{
        {"unpack_type", "None"}, {"md5", kMd5B}, {"file_size", 20}, {"sub_package_path", "v3/notes.txt"}};
    // With no changes this version is usable: `hostileManifests` expects its "usable" row to parse
    // to exactly one package.
    const QJsonObject version{{"file_list_path", "v3/filelist.txt"},
                              {"game_version", 3},
                              {"unpack_size", 5000},
                              {"startup_exe_md5", kMd5B},
                              {"sub_package_list", QJsonArray{changed(first, file), second}}};
    // Only the first file takes the file changes; the second always stays `v3/notes.txt`. The
    // version changes are applied after the file list is built, so a change to `sub_package_list`
    // replaces both files.
    return QJsonDocument(QJsonObject{{"full_package_list", QJsonArray{changed(version, package)}}}).toJson();
}

// Each broken server lives under its own folder; every document the installer
// reads has a route there.
const QStringList kFaults{QStringLiteral("silent"), QStringLiteral("endless"), QStringLiteral("bomb")};
// Each of these paths is served under each fault folder: 3 × 4 = 12 broken routes, set up in
// `initTestCase`.
const QStringList kDocuments{QStringLiteral("LauncherConfig/getLauncherConfig"), QStringLiteral("Package.json"),
                             QStringLiteral("version/version.json"), QStringLiteral("list.txt")};
// A deadline short enough for 18 rows to run quickly. `brokenServersEndEveryRead` still allows up
// to 5000 ms per read before failing.
const int kShortDeadlineMs = 600;
} // namespace

class TestInstallerDocuments : public QObject
{
    Q_OBJECT

    IsolatedHome m_home;
    // One local server carries the broken routes, the logging endpoints and the log server URL
    // written into the configuration.
    OrvaneTest::TestHttpServer m_server;
    QString m_configurePath;
    // Filled by the failure sink installed in `initTestCase` and cleared at the start of each
    // `brokenServersEndEveryRead` row.
    QList<Failure> m_failures;

    static LauncherConfigurator *config() { return LauncherConfigurator::instance(); }
    // The peak resident memory of this process so far (VmHWM).
    static qint64 peakKiB()
    {
        // Reads the line from the Linux proc file. The function returns -1 when the file cannot be
        // opened or the line is missing; the memory check then fails through `peakBefore > 0`.
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        const QRegularExpressionMatch hwm =
            QRegularExpression(QStringLiteral("VmHWM:\\s+(\\d+)")).match(QString::fromLatin1(status.readAll()));
        return hwm.hasMatch() ? hwm.captured(1).toLongLong() : -1;
    }

private slots:
    // Registers the broken routes and, for each fault, a good manifest whose file list points at
    // that fault's `list.txt`. It then writes and loads an encrypted launcher configuration and
    // redirects failure reports into `m_failures`.
    void initTestCase()
    {
        QVERIFY(m_server.start());
        for (const QString &fault : kFaults) {
            for (const QString &document : kDocuments) {
                const QString path = "/" + fault + "/" + document;
                if (fault == "silent") {
                    OrvaneTest::FaultPlan silent;
                    // The headers come only after an hour, far beyond any deadline here, so only
                    // the installer's own timeout can end this read.
                    silent.delayBeforeHeadersMs = 3600 * 1000;
                    m_server.serveBytes(path, "{}", silent, "application/json");
                } else if (fault == "endless") {
                    m_server.serveGenerated(path, -1, false);
                } else {
                    // The declared length is 1 GiB (1024³ bytes). The memory check in
                    // `brokenServersEndEveryRead` allows the peak to grow by less than 100 MiB, so
                    // such a body must not be held whole.
                    m_server.serveGeneratedWithLength(path, 1024LL * 1024 * 1024, true);
                }
            }
            // A good manifest whose installed version names a broken file list.
            m_server.serveBytes("/list-" + fault + "/Package.json",
                                QStringLiteral("{\"full_package_list\":[{\"game_version\":1,\"file_list_path\":"
                                               "\"/%1/list.txt\",\"unpack_size\":10,"
                                               "\"startup_exe_md5\":\"0123456789abcdef0123456789abcdef\","
                                               "\"sub_package_list\":[{\"unpack_type\":\"7z\","
                                               "\"md5\":\"0123456789abcdef0123456789abcdef\",\"file_size\":1,"
                                               "\"sub_package_path\":\"Veyrun.7z.001\"}]}]}")
                                    .arg(fault)
                                    .toUtf8(),
                                {}, "application/json");
        }
        // The log server URL in the configuration points at this server, so the failure reports
        // the installer sends get a reply.
        m_server.serveBytes("/Api/ClientServer/starterStepLog", "{}");
        m_server.serveBytes("/Api/ClientServer/starterBugLog", "{}");
        const QJsonObject first{{kPfKey, "3"}, {kChannelIdKey, "7"}, {kLogServerUrlKey, m_server.baseUrl()}};
        // The test program's folder is its launcher directory.
        m_configurePath = QDir(QCoreApplication::applicationDirPath()).filePath(kConfigureFileName);
        QFile file(m_configurePath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The configuration is stored encrypted with `AesCipher`, and `load()` must read it back
        // with `Success` before any test relies on `config()`.
        QVERIFY(file.write(AesCipher::encrypt(QString::fromUtf8(QJsonDocument(first).toJson())).toUtf8()) > 0);
        file.close();
        QCOMPARE(config()->load(), Success);
        // The sink captures `this`, so `cleanupTestCase` resets it to `nullptr` before this object
        // goes away.
        FailureReporter::setSink([this](const Failure &failure) { m_failures << failure; });
    }

    // Pending configuration saves are waited for before the configuration file is removed, so no
    // save is still under way when it goes.
    void cleanupTestCase()
    {
        FailureReporter::setSink(nullptr);
        config()->waitForPendingSaves();
        QFile::remove(m_configurePath);
    }

    // Every document read of the installer against each broken server: it
    // ends within its deadline (shortened here; the launcher's own is
    // measured by the start-up test), counts as failed, and changes nothing.
    void brokenServersEndEveryRead_data()
    {
        // Six operations times three faults gives 18 rows, each naming the read and the server
        // that breaks it.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("fault");
        const QStringList operations{"server configuration", "manifest",        "game version",
                                     "launcher version",     "repair manifest", "repair file list"};
        for (const QString &operation : operations) {
            for (const QString &fault : kFaults)
                QTest::addRow("%s, %s", qPrintable(operation), qPrintable(fault)) << operation << fault;
        }
    }
    void brokenServersEndEveryRead()
    {
        QFETCH(QString, operation);
        QFETCH(QString, fault);
        // A fresh installer for each row, so deadlines and state set by one row never carry into
        // the next.
        GameInstaller installer;
        GameInstaller::DocumentTimeouts deadlines;
        deadlines.serverConfigMs = deadlines.manifestMs = deadlines.fileListMs = deadlines.versionMs = kShortDeadlineMs;
        installer.setDocumentTimeouts(deadlines);
        // Both CDN bases point at the fault's folder, so every read below reaches a broken route.
        const QString base = m_server.url("/" + fault + "/");
        config()->setValue(kGameCdnUrlKey, base);
        config()->setValue(kLauncherCdnUrlKey, base);
        // Known version values, checked again at the end: a failed read must leave them as they
        // are.
        config()->setValue(kNewGameVersionKey, "5");
        config()->setValue(kNewLauncherVersionKey, "5");
        config()->setValue(kCurrentGameVersionKey, "1");
        m_failures.clear();
        m_server.clearRequests();

        // Counts the local log's failure lines before the read, to check below that exactly one is
        // added.
        const int loggedBefore = m_home.localLogText().count("Url Error : ");
        const qint64 peakBefore = peakKiB();
        QElapsedTimer clock;
        clock.start();
        QString requested;
        if (operation == "server configuration") {
            requested = "/" + fault + "/LauncherConfig/getLauncherConfig";
            // A failed server-configuration read yields an empty byte array.
            QCOMPARE(installer.GetServerConfigData(QUrl(m_server.url(requested))), QByteArray());
        } else if (operation == "manifest") {
            requested = "/" + fault + "/Package.json";
            // The manifest read fails as `JsonInvalid` and queues no download tasks.
            QCOMPARE(installer.LoadPackageList(installer.GetGameJsonUrlFromSource()), JsonInvalid);
            QVERIFY(installer.tasks().isEmpty());
        } else if (operation == "game version") {
            requested = "/" + fault + "/Package.json";
            // The version check returns nothing but reports the failure through the sink, with
            // step `GameCdnVersion` and code `NetworkError`.
            installer.CheckGameVersion();
            QVERIFY(!m_failures.isEmpty());
            QCOMPARE(m_failures.first().step, GameCdnVersion);
            QCOMPARE(m_failures.first().code, NetworkError);
        } else if (operation == "launcher version") {
            requested = "/" + fault + "/version/version.json";
            installer.CheckLauncherVersion();
            QVERIFY(!m_failures.isEmpty());
            QCOMPARE(m_failures.first().step, LauncherCdnVersion);
            QCOMPARE(m_failures.first().code, NetworkError);
        } else if (operation == "repair manifest") {
            requested = "/" + fault + "/Package.json";
            // The repair is refused outright in other statuses (`NotAvailable` in the status
            // test), so `ReadyToPlay` is set for the manifest read to take place. An unreadable
            // manifest cannot confirm installed version 1, which gives `GameVersionInvalid`.
            GameInstallerTestAccess::setStatus(installer, ReadyToPlay);
            QCOMPARE(installer.VerifyGameFiles(), GameVersionInvalid);
        } else {
            // The `list-` manifest itself is good. Its `file_list_path` starts with "/", so it
            // resolves against the host root, the same way as the "absolute path" row of
            // `tasks_data`, and reaches the fault's broken `list.txt`.
            config()->setValue(kGameCdnUrlKey, m_server.url("/list-" + fault + "/"));
            requested = "/" + fault + "/list.txt";
            GameInstallerTestAccess::setStatus(installer, ReadyToPlay);
            QCOMPARE(installer.VerifyGameFiles(), JsonInvalid);
            QVERIFY(!installer.IsVerifyingGameFiles());
        }
        const qint64 elapsed = clock.elapsed();
        // The peak only ever grows: a read that held much more than its
        // limit shows here, whatever the rows before it did.
        const qint64 growthMiB = (peakKiB() - peakBefore) / 1024;
        // Exactly one request reached the broken route: the read was neither skipped nor retried.
        QCOMPARE(m_server.requestCount(requested), 1);
        QVERIFY2(elapsed < 5000, qPrintable(QString::number(elapsed)));
        QVERIFY2(peakBefore > 0 && growthMiB < 100, qPrintable(QString("peak grew by %1 MiB").arg(growthMiB)));
        // The reads that used to be the engine's keep its line in the local failure log.
        if (!operation.endsWith("version"))
            QCOMPARE(m_home.localLogText().count("Url Error : "), loggedBefore + 1);
        // A failed read must not overwrite the configured versions or clear the game CDN base.
        QCOMPARE(config()->value(kNewGameVersionKey), QString("5"));
        QCOMPARE(config()->value(kNewLauncherVersionKey), QString("5"));
        QCOMPARE(config()->value(kGameCdnUrlKey).isEmpty(), false);
    }

    // All five URLs are required and must be strings. Extra members such as `extra` are ignored,
    // and an empty string still counts as present.
    void serverConfig_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("complete");
        const QByteArray full =
            "{\"code\":0,\"data\":{\"launcher\":{\"launcher_cdn_url\":\"http://l/\"},"
            "\"game\":{\"game_cdn_url\":\"http://g/\"},\"channel\":{\"background_url\":\"http://b\","
            "\"user_agreement_url\":\"http://u\",\"privacy_policy_url\":\"http://p\"},\"extra\":1}}";
        QTest::newRow("all five") << full << true;
        QTest::newRow("privacy policy missing")
            << QByteArray(full).replace("\"privacy_policy_url\":\"http://p\"", "\"x\":1") << false;
        QTest::newRow("game url a number") << QByteArray(full).replace("\"http://g/\"", "7") << false;
        QTest::newRow("empty string is present") << QByteArray(full).replace("http://b", "") << true;
        QTest::newRow("not json") << QByteArray("<html>") << false;
        QTest::newRow("no data") << QByteArray("{}") << false;
    }

    void serverConfig()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, complete);
        // `parseServerConfig` yields no value for any incomplete or malformed reply.
        const std::optional<ServerConfig> config = ServerDocuments::parseServerConfig(json);
        QCOMPARE(config.has_value(), complete);
        if (complete) {
            QCOMPARE(config->launcherCdnUrl, QString("http://l/"));
            QCOMPARE(config->gameCdnUrl, QString("http://g/"));
            QCOMPARE(config->privacyPolicyUrl, QString("http://p"));
        }
    }

    // Accepts the version as a JSON number or a string of digits. Fractions, negatives, numbers
    // too large, paths and trailing text all give an empty string, the same as a missing member or
    // text that is not JSON.
    void launcherVersion_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("version");
        QTest::newRow("number") << QByteArray("{\"packageVersion\":15}") << "15";
        QTest::newRow("string") << QByteArray("{\"packageVersion\":\"15\"}") << "15";
        QTest::newRow("missing") << QByteArray("{\"md5\":\"x\"}") << "";
        QTest::newRow("not json") << QByteArray("oops") << "";
        // It goes into every manifest request and to the updater.
        QTest::newRow("fraction") << QByteArray("{\"packageVersion\":1.5}") << "";
        QTest::newRow("negative") << QByteArray("{\"packageVersion\":-3}") << "";
        QTest::newRow("huge") << QByteArray("{\"packageVersion\":1e300}") << "";
        QTest::newRow("a path") << QByteArray("{\"packageVersion\":\"../../x\"}") << "";
        QTest::newRow("text after the number") << QByteArray("{\"packageVersion\":\"12 x\"}") << "";
    }

    void launcherVersion()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, version);
        QCOMPARE(ServerDocuments::launcherPackageVersion(json), version);
    }

    // Checks which package `selectNewestPackage` chooses. The first package carries `kMd5A` as its
    // game program digest and the second `kMd5B`, so the expected digest shows which one was
    // chosen. On equal versions the first in the list wins.
    void newestPackage_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<qint64>("version");
        QTest::addColumn<QString>("exeMd5");
        // Builds a manifest of two versions from two single-version manifests, taking the one
        // package out of each.
        const auto two = [](double first, double second) {
            const QJsonObject a =
                QJsonDocument::fromJson(manifest({{"game_version", first}, {"startup_exe_md5", kMd5A}}))
                    .object()["full_package_list"]
                    .toArray()
                    .first()
                    .toObject();
            const QJsonObject b = QJsonDocument::fromJson(manifest({{"game_version", second}}))
                                      .object()["full_package_list"]
                                      .toArray()
                                      .first()
                                      .toObject();
            return QJsonDocument(QJsonObject{{"full_package_list", QJsonArray{a, b}}}).toJson();
        };
        QTest::newRow("7 then 9: the second") << two(7, 9) << qint64(9) << kMd5B;
        QTest::newRow("9 twice: the first") << two(9, 9) << qint64(9) << kMd5A;
        // A fractional version is cut to its integer part: 12.9 becomes 12.
        QTest::newRow("12.9 is 12") << manifest({{"game_version", 12.9}}) << qint64(12) << kMd5B;
        QTest::newRow("missing version reads as zero")
            << manifest({{"game_version", QJsonValue::Undefined}}) << qint64(0) << kMd5B;
    }

    void newestPackage()
    {
        QFETCH(QByteArray, json);
        QFETCH(qint64, version);
        QFETCH(QString, exeMd5);
        const QList<GamePackage> list = PackageManifest::parsePackageList(json);
        QVERIFY(!list.isEmpty());
        const GamePackage newest = PackageManifest::selectNewestPackage(list);
        QCOMPARE(newest.gameVersion, version);
        QCOMPARE(newest.startupExeMd5, exeMd5);
    }

    // Each input gives an empty list, and choosing from an empty list gives a package with version
    // 0.
    void emptyManifests_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("not json") << QByteArray("{oops");
        QTest::newRow("no list") << QByteArray("{\"other\":[]}");
        QTest::newRow("list not an array") << QByteArray("{\"full_package_list\":{\"game_version\":1}}");
        QTest::newRow("empty list") << QByteArray("{\"full_package_list\":[]}");
    }

    void emptyManifests()
    {
        QFETCH(QByteArray, json);
        QVERIFY(PackageManifest::parsePackageList(json).isEmpty());
        QCOMPARE(PackageManifest::selectNewestPackage({}).gameVersion, qint64(0));
    }

    // Every name and size of the manifest is the server's word: one that
    // could leave the package folder, stand for the launcher's own files or
    // fool the disk-space check refuses the whole document.
    void hostileManifests_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("problem"); // empty: usable
        const QJsonValue missing(QJsonValue::Undefined);
        const qint64 tebibyte = PackageManifest::MaxSizeBytes;
        QTest::newRow("usable") << manifest({}) << "";
        QTest::newRow("largest size") << manifest({{"unpack_size", double(tebibyte)}}) << "";
        QTest::newRow("empty file") << manifest({}, {{"file_size", 0}}) << "";
        // Refused when the player clicks, not here: the list may come back.
        QTest::newRow("no package files") << manifest({{"sub_package_list", missing}}) << "";

        QTest::newRow("backslashes") << manifest({}, {{"sub_package_path", "..\\..\\x.exe"}}) << "sub_package_path";
        QTest::newRow("backslashes after a folder")
            << manifest({}, {{"sub_package_path", "v3/..\\x.exe"}}) << "sub_package_path";
        QTest::newRow("the launcher's configuration")
            << manifest({}, {{"sub_package_path", "configure.dll"}}) << "sub_package_path";
        QTest::newRow("the archiver") << manifest({}, {{"sub_package_path", "v3/7Z.EXE"}}) << "sub_package_path";
        QTest::newRow("a device") << manifest({}, {{"sub_package_path", "v3/nul.7z"}}) << "sub_package_path";
        QTest::newRow("a folder") << manifest({}, {{"sub_package_path", "v3/"}}) << "sub_package_path";
        QTest::newRow("dot dot") << manifest({}, {{"sub_package_path", "v3/.."}}) << "sub_package_path";
        QTest::newRow("a drive") << manifest({}, {{"sub_package_path", "C:x.7z"}}) << "sub_package_path";
        QTest::newRow("a query") << manifest({}, {{"sub_package_path", "v3/a.7z?sig=1"}}) << "sub_package_path";
        QTest::newRow("path missing") << manifest({}, {{"sub_package_path", missing}}) << "sub_package_path";
        QTest::newRow("path a number") << manifest({}, {{"sub_package_path", 7}}) << "sub_package_path";
        // `v2/NOTES.txt` has the local name `NOTES.txt`, which clashes with the second file's
        // `notes.txt` when case is ignored, so the second file is reported.
        QTest::newRow("same local name twice") << manifest({}, {{"sub_package_path", "v2/NOTES.txt"}}) << "second file";

        QTest::newRow("file size -1") << manifest({}, {{"file_size", -1}}) << "file_size";
        QTest::newRow("file size 1e300") << manifest({}, {{"file_size", 1e300}}) << "file_size";
        QTest::newRow("file size \"12\"") << manifest({}, {{"file_size", "12"}}) << "file_size";
        QTest::newRow("file size 1.5") << manifest({}, {{"file_size", 1.5}}) << "file_size";
        QTest::newRow("file size above 1 TiB") << manifest({}, {{"file_size", double(tebibyte + 1)}}) << "file_size";
        // 2^63 lies one past the largest `qint64`.
        QTest::newRow("file size 2^63") << manifest({}, {{"file_size", 9223372036854775808.0}}) << "file_size";
        QTest::newRow("file size missing") << manifest({}, {{"file_size", missing}}) << "file_size";
        // The first file alone is exactly 1 TiB, which is allowed, but adding the second file's 20
        // bytes puts the total 20 bytes over the limit.
        QTest::newRow("files together above 1 TiB") << manifest({}, {{"file_size", double(tebibyte)}}) << "together";
        QTest::newRow("unpack size -1") << manifest({{"unpack_size", -1}}) << "unpack_size";
        QTest::newRow("unpack size 1e300") << manifest({{"unpack_size", 1e300}}) << "unpack_size";
        QTest::newRow("unpack size 1.5") << manifest({{"unpack_size", 1.5}}) << "unpack_size";
        QTest::newRow("unpack size \"12\"") << manifest({{"unpack_size", "12"}}) << "unpack_size";
        QTest::newRow("unpack size missing") << manifest({{"unpack_size", missing}}) << "unpack_size";

        QTest::newRow("game version -1") << manifest({{"game_version", -1}}) << "game_version";
        QTest::newRow("game version 1e300") << manifest({{"game_version", 1e300}}) << "game_version";
        QTest::newRow("game version \"12\"") << manifest({{"game_version", "12"}}) << "game_version";
        QTest::newRow("md5 missing") << manifest({}, {{"md5", missing}}) << "\"md5\"";
        QTest::newRow("md5 too short") << manifest({}, {{"md5", "abc"}}) << "\"md5\"";
        QTest::newRow("game exe md5 missing") << manifest({{"startup_exe_md5", missing}}) << "startup_exe_md5";
        QTest::newRow("package not an object") << QByteArray("{\"full_package_list\":[1]}") << "not an object";
        QTest::newRow("file not an object") << manifest({{"sub_package_list", QJsonArray{1}}}) << "not an object";
        QTest::newRow("files not a list") << manifest({{"sub_package_list", "v3/a.7z"}}) << "not a list";
        // For an empty package object, `unpack_size` is the problem reported first.
        QTest::newRow("empty object") << QByteArray("{\"full_package_list\":[{}]}") << "unpack_size";
    }

    void hostileManifests()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, problem);
        // Preset to a non-empty value, so the "usable" rows prove that the parser clears the
        // problem text on success.
        QString found = "untouched";
        const QList<GamePackage> list = PackageManifest::parsePackageList(json, &found);
        if (problem.isEmpty()) {
            QCOMPARE(found, QString());
            QCOMPARE(list.size(), 1);
            return;
        }
        QVERIFY2(list.isEmpty(), qPrintable(json));
        QVERIFY2(found.contains(problem), qPrintable(found));
    }

    // One valid version beside a hostile one: the document is refused all
    // the same, since the hostile one may be the one chosen later (repair).
    void oneHostileVersionRefusesTheDocument()
    {
        const QJsonArray good = QJsonDocument::fromJson(manifest({})).object()["full_package_list"].toArray();
        // The second package is hostile only through its first file's backslash path.
        const QJsonArray bad = QJsonDocument::fromJson(manifest({{"game_version", 2}}, {{"sub_package_path", "..\\x"}}))
                                   .object()["full_package_list"]
                                   .toArray();
        const QByteArray both =
            QJsonDocument(QJsonObject{{"full_package_list", QJsonArray{good.first(), bad.first()}}}).toJson();
        QString problem;
        QVERIFY(PackageManifest::parsePackageList(both, &problem).isEmpty());
        // Positions in the error are counted from one: the second package's first file is "package
        // 2, file 1".
        QVERIFY2(problem.startsWith("package 2, file 1"), qPrintable(problem));
    }

    // A file's URL is its manifest path resolved against the CDN base as a relative reference. Its
    // local name is the last segment of the path, placed in the temp folder.
    void tasks_data()
    {
        QTest::addColumn<QString>("cdn");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("folders in the path") << "http://cdn/game/"
                                             << "pkg/part1/game.7z.001"
                                             << "http://cdn/game/pkg/part1/game.7z.001"
                                             << "game.7z.001";
        QTest::newRow("no slash in the path") << "http://cdn/game/"
                                              << "readme.txt"
                                              << "http://cdn/game/readme.txt"
                                              << "readme.txt";
        // Without a trailing slash the base's last segment is replaced.
        QTest::newRow("base without slash") << "http://cdn/game"
                                            << "v1/a.7z"
                                            << "http://cdn/v1/a.7z"
                                            << "a.7z";
        QTest::newRow("absolute url") << "http://cdn/game/"
                                      << "http://other/x/b.bin"
                                      << "http://other/x/b.bin"
                                      << "b.bin";
        // Another folder of the CDN host; locally only its last name counts.
        QTest::newRow("absolute path") << "http://cdn/game/"
                                       << "/etc/x"
                                       << "http://cdn/etc/x"
                                       << "x";
    }

    void tasks()
    {
        QFETCH(QString, cdn);
        QFETCH(QString, path);
        QFETCH(QString, url);
        QFETCH(QString, fileName);
        const QByteArray json = manifest({}, {{"sub_package_path", path}});
        QString problem = "untouched";
        // Only the first file's path varies per row; it must parse with no problem and come out as
        // the newest package.
        const GamePackage package =
            PackageManifest::selectNewestPackage(PackageManifest::parsePackageList(json, &problem));
        QCOMPARE(problem, QString());
        QCOMPARE(package.unpackSize, qint64(5000));
        // The temp folder contains a blank, which must pass unchanged into each task's `filePath`.
        // The tasks follow the manifest order: the archive first, the notes second.
        const QQueue<DownloadTask> tasks = PackageManifest::createDownloadTasks(package, cdn, "/games/My Game/temp");
        QCOMPARE(tasks.size(), 2);
        QCOMPARE(tasks.at(0).url, url);
        QCOMPARE(tasks.at(0).filePath, "/games/My Game/temp/" + fileName);
        QCOMPARE(tasks.at(0).md5, kMd5A);
        QCOMPARE(tasks.at(0).fileSize, qint64(1000));
        QCOMPARE(tasks.at(0).unpackType, QString("7z"));
        QCOMPARE(tasks.at(1).unpackType, QString("None"));
        QCOMPARE(tasks.at(1).filePath, QString("/games/My Game/temp/notes.txt"));
        // 1000 + 20 = 1020 bytes across both tasks.
        QCOMPARE(PackageManifest::totalFileSize(tasks), qint64(1020));
    }

    // Each line holds a digest, a size and a path, separated by two blanks. Everything after the
    // second separator is the path, blanks included, and a CRLF ending is stripped. An `entries`
    // value of -1 means the whole list is refused.
    void gameFileList_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("entries");
        QTest::addColumn<QString>("lastPath");
        const QByteArray two = "0123456789ABCDEF0123456789abcdef  12  Veyrun.exe\n"
                               "d41d8cd98f00b204e9800998ecf8427e  0  Data/my  world.dat\r\n";
        QTest::newRow("two lines, blanks in a path, CRLF") << two << 2 << "Data/my  world.dat";
        QTest::newRow("empty list") << QByteArray("\n") << 0 << "";
        QTest::newRow("size not a number") << QByteArray("0123456789abcdef0123456789abcdef  x  a\n") << -1 << "";
        QTest::newRow("short digest") << QByteArray("0123  1  a\n") << -1 << "";
        QTest::newRow("path leaves the folder")
            << QByteArray("0123456789abcdef0123456789abcdef  1  ../a\n") << -1 << "";
        QTest::newRow("absolute path") << QByteArray("0123456789abcdef0123456789abcdef  1  /etc/a\n") << -1 << "";
        const QByteArray md5 = "0123456789abcdef0123456789abcdef  ";
        QTest::newRow("backslashes") << md5 + "1  ..\\..\\x.exe\n" << -1 << "";
        QTest::newRow("the launcher's configuration") << md5 + "1  configure.dll\n" << -1 << "";
        QTest::newRow("a drive") << md5 + "1  C:/x.exe\n" << -1 << "";
        QTest::newRow("a device below") << md5 + "1  Data/NUL\n" << -1 << "";
        QTest::newRow("a dot folder") << md5 + "1  Data/./x\n" << -1 << "";
        // 1099511627777 is 2^40 + 1, one byte over 1 TiB. The last row's 1099511627776 is exactly
        // 1 TiB and is accepted.
        QTest::newRow("size above 1 TiB") << md5 + "1099511627777  x\n" << -1 << "";
        QTest::newRow("size beyond 64 bits") << md5 + "99999999999999999999  x\n" << -1 << "";
        QTest::newRow("size -1") << md5 + "-1  x\n" << -1 << "";
        // Below the top the launcher's names are the game's own files.
        QTest::newRow("1 TiB, launcher name below the top")
            << md5 + "12  Veyrun.exe\n" + md5 + "1099511627776  Data/configure.dll\n"
            << 2 << "Data/configure.dll";
    }

    void gameFileList()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, entries);
        QFETCH(QString, lastPath);
        const auto list = GameFileList::parse(text);
        // Any bad line refuses the whole list, so `parse` returns nothing rather than a partial
        // list.
        QCOMPARE(bool(list), entries >= 0);
        if (!list)
            return;
        QCOMPARE(list->size(), entries);
        if (entries == 0)
            return;
        QCOMPARE(list->last().path, lastPath);
        // The first line's digest was mixed case in the text and comes back in lower case.
        QCOMPARE(list->first().md5, QStringLiteral("0123456789abcdef0123456789abcdef"));
        QCOMPARE(list->first().size, qint64(12));
    }

    // The volumes cover [0,100), [100,200) and [200,250) of one stream, and `volumesFor` takes a
    // half-open range. For example, (99,101) touches bytes 99 and 100, so volumes 0 and 1; an
    // empty range (5,5) touches none.
    void archiveVolumes()
    {
        // Three volumes of 100, 100 and 50 bytes: one stream of 250.
        const ArchiveVolumes volumes({100, 100, 50});
        QCOMPARE(volumes.volumesFor(0, 1), (QSet<int>{0}));
        QCOMPARE(volumes.volumesFor(99, 101), (QSet<int>{0, 1}));
        QCOMPARE(volumes.volumesFor(200, 250), (QSet<int>{2}));
        QCOMPARE(volumes.volumesFor(5, 5), QSet<int>());

        // The first 12 bytes of a 32-byte 7z start header: signature and version, then 4 zero
        // bytes for the start CRC. The next-header offset and size follow, little-endian, then 4
        // bytes of CRC.
        QByteArray start("7z\xBC\xAF\x27\x1C\x00\x04", 8);
        start += QByteArray(4, '\0');
        const auto littleEndian = [](quint64 value) {
            QByteArray bytes(8, '\0');
            qToLittleEndian(value, bytes.data());
            return bytes;
        };
        // The next-header offset counts from the end of the 32-byte start header. Offset 190 and
        // size 20 give the range [32+190, 222+20) = [222, 242).
        const QByteArray header = start + littleEndian(190) + littleEndian(20) + QByteArray(4, '\0');
        QCOMPARE(volumes.closingHeaderRange(header), std::make_optional(qMakePair(qint64(222), qint64(242))));
        // Offset 240 puts the header at 272, past the 250-byte stream, so no range is returned;
        // neither is one for 32 bytes without the signature.
        QVERIFY(!volumes.closingHeaderRange(start + littleEndian(240) + littleEndian(20) + QByteArray(4, '\0')));
        QVERIFY(!volumes.closingHeaderRange(QByteArray(32, 'x')));

        // Block 0 packed in [32, 142), block 1 in [142, 210).
        QList<ArchiveItem> items;
        const auto item = [](const QString &path, qint64 size, int block, qint64 packed) {
            ArchiveItem entry;
            entry.path = path;
            entry.size = size;
            entry.block = block;
            entry.packedSize = packed;
            return entry;
        };
        // Block 0 starts at 32 and `a.dat` gives it 110 packed bytes; block 1 follows with 68.
        // `b.txt` shares block 0 with no packed size of its own, and `empty` belongs to no block.
        items << item("a.dat", 500, 0, 110) << item("b.txt", 3, 0, -1) << item("c.exe", 90, 1, 68)
              << item("empty", 0, -1, -1);
        const QSet<int> headerVolumes{2};
        // `c.exe` lies in block 1, [142,210): volumes 1 and 2, plus header volume 2, gives {1,2}.
        // `b.txt` needs all of block 0, [32,142), so volumes 0 and 1 plus 2. `empty` needs only
        // the header volumes.
        QCOMPARE(volumes.volumesForItems(items, {"c.exe"}, headerVolumes), (QSet<int>{1, 2}));
        QCOMPARE(volumes.volumesForItems(items, {"b.txt"}, headerVolumes), (QSet<int>{0, 1, 2}));
        QCOMPARE(volumes.volumesForItems(items, {"empty"}, headerVolumes), (QSet<int>{2}));
        const ArchiveVolumes five({100, 100, 100, 100, 100});
        // With five 100-byte volumes, [142,210) touches volumes 1 and 2 and [32,142) touches 0 and
        // 1. The header volume 4 is added to each.
        QCOMPARE(five.volumesForItems(items, {"c.exe"}, {4}), (QSet<int>{1, 2, 4}));
        QCOMPARE(five.volumesForItems(items, {"a.dat"}, {4}), (QSet<int>{0, 1, 4}));
        // Without block sizes nothing can be left out.
        items[0].packedSize = -1;
        // With block 0's packed size unknown, where block 1 starts cannot be worked out, so every
        // volume is needed.
        QCOMPARE(five.volumesForItems(items, {"c.exe"}, {4}), (QSet<int>{0, 1, 2, 3, 4}));
    }

    // The archive is the first task not marked "None"; a repair also needs
    // the further volumes of a split archive, found by their names.
    void archiveAndItsVolumes_data()
    {
        QTest::addColumn<QStringList>("tasks"); // "type:name"
        QTest::addColumn<QStringList>("volumes");
        QTest::newRow("None, 7z, None") << QStringList{"None:readme.txt", "7z:game.7z", "None:notes.txt"}
                                        << QStringList{"game.7z"};
        // `x.7z.004` has another base name and is left out. The others are returned in volume
        // order, whatever their order in the queue.
        QTest::newRow("split archive, volumes in any order")
            << QStringList{"None:a.txt", "7z:Veyrun.7z.001", "None:Veyrun.7z.003", "None:Veyrun.7z.002",
                           "None:x.7z.004"}
            << QStringList{"Veyrun.7z.001", "Veyrun.7z.002", "Veyrun.7z.003"};
        QTest::newRow("a gap ends the volumes")
            << QStringList{"7z:Veyrun.7z.001", "None:Veyrun.7z.003"} << QStringList{"Veyrun.7z.001"};
        QTest::newRow("no archive") << QStringList{"None:a", "None:b"} << QStringList();
    }

    void archiveAndItsVolumes()
    {
        QFETCH(QStringList, tasks);
        QFETCH(QStringList, volumes);
        QQueue<DownloadTask> queue;
        for (const QString &entry : tasks) {
            DownloadTask task;
            task.unpackType = entry.section(':', 0, 0);
            // `section(':', 1)` keeps everything after the first colon as the file name.
            task.filePath = "/d/temp/" + entry.section(':', 1);
            queue << task;
        }
        const std::optional<DownloadTask> archive = PackageManifest::archiveTask(queue);
        QCOMPARE(bool(archive), !volumes.isEmpty());
        if (archive)
            QCOMPARE(archive->filePath, "/d/temp/" + volumes.first());
        QStringList names;
        // Only the last path segment is compared, since every task shares the `/d/temp/` folder.
        for (const DownloadTask &task : GameRepair::archiveVolumes(queue))
            names << task.filePath.section('/', -1);
        QCOMPARE(names, volumes);
    }
};

// Creates a core application without a GUI. The broken-server reads need its event loop for the
// local server and the network.
QTEST_GUILESS_MAIN(TestInstallerDocuments)
#include "tst_installer_documents.moc"
