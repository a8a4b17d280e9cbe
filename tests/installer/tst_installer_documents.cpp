// The installer's document readers on small JSON fixtures: the server's reply,
// the manifest "Package.json", the launcher version file and the game's file
// list; and where the bytes of a split archive lie.
#include "installer/ArchiveVolumes.h"
#include "installer/GameFileList.h"
#include "installer/GameRepair.h"
#include "installer/PackageManifest.h"
#include "installer/ServerDocuments.h"

#include <QtEndian>
#include <QtTest>

using namespace Orvane;

class TestInstallerDocuments : public QObject
{
    Q_OBJECT

private slots:
    void serverConfig_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("complete");
        const QByteArray full = "{\"code\":0,\"data\":{\"launcher\":{\"launcher_cdn_url\":\"http://l/\"},"
            "\"game\":{\"game_cdn_url\":\"http://g/\"},\"channel\":{\"background_url\":\"http://b\","
            "\"user_agreement_url\":\"http://u\",\"privacy_policy_url\":\"http://p\"},\"extra\":1}}";
        QTest::newRow("all five") << full << true;
        QTest::newRow("privacy policy missing") << QByteArray(full).replace("\"privacy_policy_url\":\"http://p\"", "\"x\":1")
                                                << false;
        QTest::newRow("game url a number") << QByteArray(full).replace("\"http://g/\"", "7") << false;
        QTest::newRow("empty string is present") << QByteArray(full).replace("http://b", "") << true;
        QTest::newRow("not json") << QByteArray("<html>") << false;
        QTest::newRow("no data") << QByteArray("{}") << false;
    }

    void serverConfig()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, complete);
        const std::optional<ServerConfig> config = ServerDocuments::parseServerConfig(json);
        QCOMPARE(config.has_value(), complete);
        if (complete) {
            QCOMPARE(config->launcherCdnUrl, QString("http://l/"));
            QCOMPARE(config->gameCdnUrl, QString("http://g/"));
            QCOMPARE(config->privacyPolicyUrl, QString("http://p"));
        }
    }

    void launcherVersion_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("version");
        QTest::newRow("number") << QByteArray("{\"packageVersion\":15}") << "15";
        QTest::newRow("string") << QByteArray("{\"packageVersion\":\"15\"}") << "15";
        QTest::newRow("missing") << QByteArray("{\"md5\":\"x\"}") << "";
        QTest::newRow("not json") << QByteArray("oops") << "";
    }

    void launcherVersion()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, version);
        QCOMPARE(ServerDocuments::launcherPackageVersion(json), version);
    }

    void newestPackage_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<qint64>("version");
        QTest::addColumn<QString>("exeMd5");
        QTest::newRow("7 then 9: the second")
            << QByteArray("{\"full_package_list\":[{\"game_version\":7,\"startup_exe_md5\":\"a\"},"
            "{\"game_version\":9,\"startup_exe_md5\":\"b\"}]}")
            << qint64(9) << "b";
        QTest::newRow("9 twice: the first")
            << QByteArray("{\"full_package_list\":[{\"game_version\":9,\"startup_exe_md5\":\"a\"},"
            "{\"game_version\":9,\"startup_exe_md5\":\"b\"}]}")
            << qint64(9) << "a";
        QTest::newRow("12.9 is 12") << QByteArray("{\"full_package_list\":[{\"game_version\":12.9}]}") << qint64(12)
                                    << "";
        QTest::newRow("missing members read as zero") << QByteArray("{\"full_package_list\":[{}]}") << qint64(0)
                                                      << "";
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

    void tasks_data()
    {
        QTest::addColumn<QString>("cdn");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("folders in the path") << "http://cdn/game/" << "pkg/part1/game.7z.001"
                                             << "http://cdn/game/pkg/part1/game.7z.001" << "game.7z.001";
        QTest::newRow("no slash in the path") << "http://cdn/game/" << "notes.txt" << "http://cdn/game/notes.txt"
                                              << "notes.txt";
        // Without a trailing slash the base's last segment is replaced.
        QTest::newRow("base without slash") << "http://cdn/game" << "v1/a.7z" << "http://cdn/v1/a.7z" << "a.7z";
        QTest::newRow("absolute url") << "http://cdn/game/" << "http://other/x/b.bin" << "http://other/x/b.bin"
                                      << "b.bin";
    }

    void tasks()
    {
        QFETCH(QString, cdn);
        QFETCH(QString, path);
        QFETCH(QString, url);
        QFETCH(QString, fileName);
        const QByteArray json = QStringLiteral("{\"full_package_list\":[{\"game_version\":3,\"unpack_size\":1000.7,"
            "\"sub_package_list\":[{\"unpack_type\":\"7z\",\"md5\":\"abc\",\"file_size\":123.9,\"sub_package_path\":\"%1\"},"
            "{\"unpack_type\":\"None\",\"md5\":\"def\",\"file_size\":5,\"sub_package_path\":\"z\"}]}]}")
                                    .arg(path)
                                    .toUtf8();
        const GamePackage package = PackageManifest::selectNewestPackage(PackageManifest::parsePackageList(json));
        QCOMPARE(package.unpackSize, qint64(1000));
        const QQueue<DownloadTask> tasks = PackageManifest::createDownloadTasks(package, cdn, "/games/My Game/temp");
        QCOMPARE(tasks.size(), 2);
        QCOMPARE(tasks.at(0).url, url);
        QCOMPARE(tasks.at(0).filePath, "/games/My Game/temp/" + fileName);
        QCOMPARE(tasks.at(0).md5, QString("abc"));
        QCOMPARE(tasks.at(0).fileSize, qint64(123));
        QCOMPARE(tasks.at(0).unpackType, QString("7z"));
        QCOMPARE(tasks.at(1).unpackType, QString("None"));
        QCOMPARE(PackageManifest::totalFileSize(tasks), qint64(128));
    }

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
        QTest::newRow("path leaves the folder") << QByteArray("0123456789abcdef0123456789abcdef  1  ../a\n") << -1 << "";
        QTest::newRow("absolute path") << QByteArray("0123456789abcdef0123456789abcdef  1  /etc/a\n") << -1 << "";
    }

    void gameFileList()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, entries);
        QFETCH(QString, lastPath);
        const auto list = GameFileList::parse(text);
        QCOMPARE(bool(list), entries >= 0);
        if (!list)
            return;
        QCOMPARE(list->size(), entries);
        if (entries == 0)
            return;
        QCOMPARE(list->last().path, lastPath);
        QCOMPARE(list->first().md5, QStringLiteral("0123456789abcdef0123456789abcdef"));
        QCOMPARE(list->first().size, qint64(12));
    }

    void archiveVolumes()
    {
        // Three volumes of 100, 100 and 50 bytes: one stream of 250.
        const ArchiveVolumes volumes({100, 100, 50});
        QCOMPARE(volumes.volumesFor(0, 1), (QSet<int>{0}));
        QCOMPARE(volumes.volumesFor(99, 101), (QSet<int>{0, 1}));
        QCOMPARE(volumes.volumesFor(200, 250), (QSet<int>{2}));
        QCOMPARE(volumes.volumesFor(5, 5), QSet<int>());

        QByteArray start("7z\xBC\xAF\x27\x1C\x00\x04", 8);
        start += QByteArray(4, '\0');
        const auto littleEndian = [](quint64 value) {
            QByteArray bytes(8, '\0');
            qToLittleEndian(value, bytes.data());
            return bytes;
        };
        const QByteArray header = start + littleEndian(190) + littleEndian(20) + QByteArray(4, '\0');
        QCOMPARE(volumes.closingHeaderRange(header), std::make_optional(qMakePair(qint64(222), qint64(242))));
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
        items << item("a.dat", 500, 0, 110) << item("b.txt", 3, 0, -1) << item("c.exe", 90, 1, 68)
              << item("empty", 0, -1, -1);
        const QSet<int> headerVolumes{2};
        QCOMPARE(volumes.volumesForItems(items, {"c.exe"}, headerVolumes), (QSet<int>{1, 2}));
        QCOMPARE(volumes.volumesForItems(items, {"b.txt"}, headerVolumes), (QSet<int>{0, 1, 2}));
        QCOMPARE(volumes.volumesForItems(items, {"empty"}, headerVolumes), (QSet<int>{2}));
        const ArchiveVolumes five({100, 100, 100, 100, 100});
        QCOMPARE(five.volumesForItems(items, {"c.exe"}, {4}), (QSet<int>{1, 2, 4}));
        QCOMPARE(five.volumesForItems(items, {"a.dat"}, {4}), (QSet<int>{0, 1, 4}));
        // Without block sizes nothing can be left out.
        items[0].packedSize = -1;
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
        QTest::newRow("split archive, volumes in any order")
            << QStringList{"None:a.txt", "7z:Veyrun.7z.001", "None:Veyrun.7z.003", "None:Veyrun.7z.002", "None:x.7z.004"}
            << QStringList{"Veyrun.7z.001", "Veyrun.7z.002", "Veyrun.7z.003"};
        QTest::newRow("a gap ends the volumes") << QStringList{"7z:Veyrun.7z.001", "None:Veyrun.7z.003"}
                                                << QStringList{"Veyrun.7z.001"};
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
            task.filePath = "/d/temp/" + entry.section(':', 1);
            queue << task;
        }
        const std::optional<DownloadTask> archive = PackageManifest::archiveTask(queue);
        QCOMPARE(bool(archive), !volumes.isEmpty());
        if (archive)
            QCOMPARE(archive->filePath, "/d/temp/" + volumes.first());
        QStringList names;
        for (const DownloadTask &task : GameRepair::archiveVolumes(queue))
            names << task.filePath.section('/', -1);
        QCOMPARE(names, volumes);
    }
};

QTEST_GUILESS_MAIN(TestInstallerDocuments)
#include "tst_installer_documents.moc"
