// The content the builder makes and the CDN serves: manifest against files,
// HEAD and Range answers against files (through Qt and through curl), the
// archive unpacked with the 7-Zip command line the launcher uses, the sample
// game, the launcher package, the update case and the nginx switch.
#include "Archiver.h"
#include "ContentLayout.h"
#include "NginxCdn.h"
#include "PublisherFixture.h"
#include "TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

using namespace OrvanePublisher;

namespace {

// Returns full_package_list as an array, or an empty array if the key is missing.
QJsonArray packagesOf(const QJsonObject &manifest)
{
    return manifest.value("full_package_list").toArray();
}

// Linear scan that keeps the package with the strictly highest game_version. It starts from an
// empty object, which reads as version 0, so an empty manifest returns an empty object and a tie
// keeps the earlier entry; for versions [1, 2] it returns the version-2 package.
QJsonObject newestPackage(const QJsonObject &manifest)
{
    QJsonObject newest;
    for (const QJsonValue &value : packagesOf(manifest)) {
        if (value.toObject().value("game_version").toDouble() > newest.value("game_version").toDouble())
            newest = value.toObject();
    }
    return newest;
}

} // namespace

// Shares one fixture whose content is built and served once, and the slots depend on their order:
// sampleGameRecordsItsStart runs the install-v1 folder unpacked by
// archiveUnpacksToGameWithManifestMd5, secondBuildPublishesNewerVersion adds version 2, and
// launcherUpdateAlone expects the manifest left by that second build.
class TestPublisherContent : public QObject
{
    Q_OBJECT
private:
    PublisherFixture m_fixture;

    // Turns a manifest-relative path into the file's path inside the game folder of the fixture's
    // content directory.
    QString gameFile(const QString &relative) const
    {
        return ContentLayout(m_fixture.contentDir()).gameDir() + '/' + relative;
    }

    // Relative path of the first sub-package of the newest package; the range tests run before the
    // second build, so this is the version-1 volume there.
    QString firstVolumePath()
    {
        const QJsonObject package =
            newestPackage(m_fixture.fetchJson(m_fixture.url(ContentLayout::packageJsonUrlPath())));
        return package.value("sub_package_list").toArray().at(0).toObject().value("sub_package_path").toString();
    }

    // Downloads every package file of a game version over HTTP into a
    // "temp" folder and unpacks the archive exactly as the launcher does.
    QString downloadAndUnpack(const QJsonObject &package, const QString &name)
    {
        // Both folders are named after "name", so the version-1 and version-2 installs do not
        // overlap.
        const QString temp = m_fixture.tempPath(name + "/temp");
        const QString game = m_fixture.tempPath(name + "/Tessel");
        QDir().mkpath(temp);
        QString archive;
        for (const QJsonValue &value : package.value("sub_package_list").toArray()) {
            const QJsonObject sub = value.toObject();
            const QString path = sub.value("sub_package_path").toString();
            // Each sub_package_path is resolved against the game CDN URL, in the same way it is
            // looked up below that base.
            const QUrl url = QUrl(m_fixture.url(ContentLayout::gameCdnUrlPath())).resolved(QUrl(path));
            const HttpAnswer answer = m_fixture.fetch(url);
            // A single non-200 answer stops the install and returns an empty string, which the
            // callers check with QVERIFY.
            if (answer.status != 200)
                return QString();
            // Only the last path segment is kept, so all volumes end up side by side in "temp",
            // where 7-Zip looks for the volumes after ".001".
            const QString local = temp + '/' + path.section('/', -1);
            QFile file(local);
            // The result of open is not checked; a file that was not written shows up later as a
            // failed extraction.
            file.open(QIODevice::WriteOnly);
            file.write(answer.body);
            // The archive is the first sub-package whose unpack_type is not "None"; if there is
            // none, 7-Zip is handed an empty path, fails, and the method returns an empty string.
            if (archive.isEmpty() && sub.value("unpack_type").toString() != "None")
                archive = local;
        }
        QProcess sevenZip;
        // Standard input is the null device and -y answers yes to every prompt, so 7-Zip can never
        // wait for input; "-o" must be joined to the path with no space.
        sevenZip.setStandardInputFile(QProcess::nullDevice());
        sevenZip.start(Archiver::findDefault(), {"x", archive, "-o" + game, "-y", "-bsp1"});
        // A run longer than 60 s or a non-zero exit code counts as failure.
        if (!sevenZip.waitForFinished(60000) || sevenZip.exitCode() != 0)
            return QString();
        return game;
    }

private slots:
    // Every later slot relies on this built content and this running service.
    void initTestCase()
    {
        QVERIFY2(m_fixture.buildContent(), qPrintable(m_fixture.lastError()));
        QVERIFY2(m_fixture.startService(), qPrintable(m_fixture.lastError()));
    }

    void manifestMatchesFiles()
    {
        const QJsonObject manifest = m_fixture.fetchJson(m_fixture.url(ContentLayout::packageJsonUrlPath()));
        // A fresh build publishes exactly one package, and it has version 1.
        QCOMPARE(packagesOf(manifest).size(), 1);
        const QJsonObject package = newestPackage(manifest);
        QCOMPARE(package.value("game_version").toInt(), 1);
        QVERIFY(QFile::exists(gameFile(package.value("file_list_path").toString())));
        const QJsonArray subs = package.value("sub_package_list").toArray();
        // Each sub-package must exist on disk and match the manifest's size and MD5.
        QVERIFY2(subs.size() >= 4, "several volumes plus the extra file");
        QStringList unpackTypes;
        for (const QJsonValue &value : subs) {
            const QJsonObject sub = value.toObject();
            const QString path = gameFile(sub.value("sub_package_path").toString());
            const QByteArray bytes = PublisherFixture::fileBytes(path);
            QVERIFY2(!bytes.isEmpty(), qPrintable(path));
            // file_size is a JSON double; it is converted to qint64 to compare with the real
            // length.
            QCOMPARE(qint64(sub.value("file_size").toDouble()), qint64(bytes.size()));
            QCOMPARE(sub.value("md5").toString(), md5Of(bytes));
            unpackTypes << sub.value("unpack_type").toString();
        }
        // Only the first volume goes to the archiver; the other volumes and
        // the extra file must say "None".
        QCOMPARE(unpackTypes.first(), QString("7z"));
        // Builds a list of subs.size() - 1 entries of "None"; with five sub-packages the full list
        // must be ["7z", "None", "None", "None", "None"].
        QCOMPARE(unpackTypes.mid(1), QStringList(QVector<QString>(subs.size() - 1, "None").toList()));
        QVERIFY(subs.at(0).toObject().value("sub_package_path").toString().endsWith(".7z.001"));
        QVERIFY(subs.last().toObject().value("sub_package_path").toString().endsWith("notes.txt"));
    }

    // Each row gives the expected inclusive first and last byte offsets and the status code; a
    // last of -1 is replaced by the last byte of the file.
    void headAndRangeMatchFile_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<qint64>("first");
        QTest::addColumn<qint64>("last"); // -1 = end of file
        QTest::addColumn<int>("status");
        // HEAD must report the whole file's length in Content-Length while sending an empty body.
        QTest::newRow("HEAD") << QByteArray("HEAD") << QByteArray() << 0ll << -1ll << 200;
        QTest::newRow("whole file") << QByteArray("GET") << QByteArray() << 0ll << -1ll << 200;
        QTest::newRow("first bytes") << QByteArray("GET") << QByteArray("bytes=0-9") << 0ll << 9ll << 206;
        QTest::newRow("middle") << QByteArray("GET") << QByteArray("bytes=40000-49999") << 40000ll << 49999ll << 206;
        // "bytes=90000-" on the 98304-byte volume must give bytes 90000..98303, which is 8304
        // bytes.
        QTest::newRow("open end") << QByteArray("GET") << QByteArray("bytes=90000-") << 90000ll << -1ll << 206;
        // The launcher's last range ends one past the last byte: clamped.
        QTest::newRow("end past the file")
            << QByteArray("GET") << QByteArray("bytes=98000-98304") << 98000ll << -1ll << 206;
    }

    void headAndRangeMatchFile()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QByteArray, range);
        QFETCH(qint64, first);
        QFETCH(qint64, last);
        QFETCH(int, status);
        const QString relative = firstVolumePath();
        const QByteArray file = PublisherFixture::fileBytes(gameFile(relative));
        // The volume is 96 * 1024 = 98304 bytes, so its last byte is 98303; the "end past the
        // file" row asks for up to 98304 and must get 98000-98303, which is 304 bytes.
        QCOMPARE(file.size(), 96 * 1024);
        if (last < 0)
            last = file.size() - 1;
        // The launcher's package requests carry "v" = MD5; it must not matter.
        const QUrl url(m_fixture.url(ContentLayout::gameCdnUrlPath() + relative + "?v=" + md5Of(file)));
        // A Range header is sent only when the row has one, so the HEAD and whole-file rows make
        // plain requests.
        QList<QPair<QByteArray, QByteArray>> headers;
        if (!range.isEmpty())
            headers << qMakePair(QByteArray("Range"), range);
        const HttpAnswer answer = m_fixture.fetch(url, verb, headers);
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.headers.value("accept-ranges"), QByteArray("bytes"));
        // Ranges are inclusive, so "bytes=0-9" gives 9 - 0 + 1 = 10 bytes.
        const qint64 length = last - first + 1;
        QCOMPARE(answer.headers.value("content-length").toLongLong(), length);
        // The expected header has the form "bytes first-last/total", for example "bytes
        // 0-9/98304".
        if (status == 206)
            QCOMPARE(answer.headers.value("content-range"), QByteArray("bytes %1-%2/%3")
                                                                .replace("%1", QByteArray::number(first))
                                                                .replace("%2", QByteArray::number(last))
                                                                .replace("%3", QByteArray::number(file.size())));
        // The int casts are enough for a 96 KiB file.
        QCOMPARE(answer.body, verb == "HEAD" ? QByteArray() : file.mid(int(first), int(length)));
    }

    // curl -I prints the header names as the service sends them, so these substring checks also
    // require exactly the casing "Content-Length" and "Accept-Ranges".
    void curlAgreesWithFiles()
    {
        if (QStandardPaths::findExecutable("curl").isEmpty())
            QSKIP("curl is not installed");
        const QString relative = firstVolumePath();
        const QByteArray file = PublisherFixture::fileBytes(gameFile(relative));
        const QString url = m_fixture.url(ContentLayout::gameCdnUrlPath() + relative);
        const QByteArray head = PublisherFixture::curl({"-I", url});
        QVERIFY2(head.contains("Content-Length: " + QByteArray::number(file.size())), head.constData());
        QVERIFY(head.contains("Accept-Ranges: bytes"));
        QCOMPARE(PublisherFixture::curl({"-r", "1000-1999", url}), file.mid(1000, 1000));
        // "-r -100" is a suffix range: the last 100 bytes of the file.
        QCOMPARE(PublisherFixture::curl({"-r", "-100", url}), file.right(100));
        // A request with no range must give back the whole file, compared by MD5.
        QCOMPARE(md5Of(PublisherFixture::curl({url})), md5Of(file));
    }

    void archiveUnpacksToGameWithManifestMd5()
    {
        const QJsonObject package =
            newestPackage(m_fixture.fetchJson(m_fixture.url(ContentLayout::packageJsonUrlPath())));
        const QString game = downloadAndUnpack(package, "install-v1");
        QVERIFY(!game.isEmpty());
        const QString exe = game + '/' + ContentLayout::gameExeName();
        // Both sides are upper-cased, so the comparison ignores the case of the hex digits.
        QCOMPARE(md5Of(PublisherFixture::fileBytes(exe)).toUpper(),
                 package.value("startup_exe_md5").toString().toUpper());
        QVERIFY(QFileInfo(exe).isExecutable());
        qint64 unpacked = 0;
        // Hidden files are counted too, and only file sizes are summed, with directories ignored;
        // this total must equal unpack_size.
        QDirIterator it(game, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            unpacked += it.fileInfo().size();
        }
        QCOMPARE(qint64(package.value("unpack_size").toDouble()), unpacked);
        // The unpacked version marker must read "1\n" for the first build.
        QCOMPARE(PublisherFixture::fileBytes(game + "/version.txt"), QByteArray("1\n"));
    }

    // Both rows run the game unpacked by archiveUnpacksToGameWithManifestMd5, so this slot has to
    // run after it.
    void sampleGameRecordsItsStart_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("as the launcher starts it") << QStringList{"-single-instance"} << 0;
        QTest::newRow("told to fail") << QStringList{"-single-instance", "--exit-code", "3"} << 3;
    }

    void sampleGameRecordsItsStart()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        // The game is started from its own folder, and the recorded cwd is checked against that
        // folder.
        const QString game = m_fixture.tempPath("install-v1/Tessel");
        QProcess process;
        process.setWorkingDirectory(game);
        process.start(game + '/' + ContentLayout::gameExeName(), arguments);
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), exitCode);
        // Each start appends one JSON line to Veyrun.launch.log in the game folder; the last line
        // belongs to this run.
        const QList<QByteArray> lines = PublisherFixture::fileBytes(game + "/Veyrun.launch.log").trimmed().split('\n');
        const QJsonObject record = QJsonDocument::fromJson(lines.last()).object();
        QCOMPARE(record.value("args").toVariant().toStringList(), arguments);
        // Both sides are made canonical so that symlinked temporary paths still compare equal.
        QCOMPARE(QDir(record.value("cwd").toString()).canonicalPath(), QDir(game).canonicalPath());
        QCOMPARE(record.value("exit_code").toInt(), exitCode);
    }

    void launcherPackageMatchesVersionFile()
    {
        // The launcher asks for "version/version.json" below its CDN base; the
        // updater for base + "/version/version.json", which doubles the slash.
        const QString base = m_fixture.url(ContentLayout::launcherCdnUrlPath());
        // Resolving "version/version.json" keeps the last segment of the base only if the base
        // ends with a slash; the doubled-slash URL on the next line must give the same document.
        const QJsonObject version = m_fixture.fetchJson(QUrl(base).resolved(QUrl("version/version.json")));
        QCOMPARE(m_fixture.fetchJson(QUrl(base + "/version/version.json")), version);
        QCOMPARE(version.value("packageVersion").toInt(), 1);

        // launcher_name is resolved against the launcher CDN base, and the "sign" query carrying
        // the MD5 must not change the answer.
        const QUrl packageUrl = QUrl(base).resolved(QUrl(version.value("launcher_name").toString()));
        const HttpAnswer package = m_fixture.fetch(packageUrl.toString() + "?sign=" + version.value("md5").toString());
        QCOMPARE(package.status, 200);
        QCOMPARE(qint64(package.body.size()), qint64(version.value("fileSize").toDouble()));
        QCOMPARE(md5Of(package.body), version.value("md5").toString());

        // The package is written to disk so that Archiver can unpack it; the unpacked folder must
        // then contain exactly OrvaneLauncher and SelfUpdater.
        const QString archive = m_fixture.tempPath("launcher.7z");
        QFile file(archive);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(package.body);
        file.close();
        QString error;
        QVERIFY2(Archiver().unpack(archive, m_fixture.tempPath("launcher-unpacked"), &error), qPrintable(error));
        // The installation's own configuration and logs are never published.
        QCOMPARE(QDir(m_fixture.tempPath("launcher-unpacked")).entryList(QDir::Files, QDir::Name),
                 QStringList({"OrvaneLauncher", "SelfUpdater"}));
    }

    // Rebuilds into the same content with a sample game that exits with code 5, and clears
    // launcherDir so the launcher package is left as it was.
    void secondBuildPublishesNewerVersion()
    {
        QVERIFY2(m_fixture.buildContent([](BuildOptions &o) {
            o.gameExitCode = 5;
            o.launcherDir.clear();
        }),
                 qPrintable(m_fixture.lastError()));
        const QJsonObject manifest = m_fixture.fetchJson(m_fixture.url(ContentLayout::packageJsonUrlPath()));
        QCOMPARE(packagesOf(manifest).size(), 2);
        const QJsonObject newest = newestPackage(manifest);
        QCOMPARE(newest.value("game_version").toInt(), 2);
        // Version 1 stays downloadable and the launcher package stays as it was.
        QVERIFY(QFile::exists(gameFile("v1/Veyrun.7z.001")));
        QCOMPARE(
            m_fixture.fetchJson(m_fixture.url(ContentLayout::versionJsonUrlPath())).value("packageVersion").toInt(), 1);

        // The newest package is now version 2, and it is unpacked into a separate install-v2
        // folder.
        const QString game = downloadAndUnpack(newest, "install-v2");
        QVERIFY(!game.isEmpty());
        QCOMPARE(PublisherFixture::fileBytes(game + "/version.txt"), QByteArray("2\n"));
        QProcess process;
        process.start(game + '/' + ContentLayout::gameExeName(), {"-single-instance"});
        QVERIFY(process.waitForFinished(10000));
        // The exit code 5 is the gameExitCode set for this build.
        QCOMPARE(process.exitCode(), 5);
    }

    // Runs after the second build: with skipGame set, the manifest must stay exactly the same
    // while version.json moves to launcher version 2.
    void launcherUpdateAlone()
    {
        const QJsonObject manifestBefore = m_fixture.fetchJson(m_fixture.url(ContentLayout::packageJsonUrlPath()));
        QVERIFY2(m_fixture.buildContent([](BuildOptions &o) {
            o.skipGame = true;
            o.launcherVersion = 2;
        }),
                 qPrintable(m_fixture.lastError()));
        QCOMPARE(m_fixture.fetchJson(m_fixture.url(ContentLayout::packageJsonUrlPath())), manifestBefore);
        const QJsonObject version = m_fixture.fetchJson(m_fixture.url(ContentLayout::versionJsonUrlPath()));
        QCOMPARE(version.value("packageVersion").toInt(), 2);
        // The package name for version 2 comes from ContentLayout::launcherPackageName(2), so the
        // builder and the layout must agree on it.
        QCOMPARE(version.value("launcher_name").toString(), ContentLayout::launcherPackageName(2));
        const HttpAnswer package = m_fixture.fetch(
            QUrl(m_fixture.url(ContentLayout::launcherCdnUrlPath() + version.value("launcher_name").toString())));
        QCOMPARE(md5Of(package.body), version.value("md5").toString());
    }

    // Uses its own fixture and content folder, with nginx serving the CDN files; the shared
    // fixture's service is not touched.
    void nginxServesTheSameFolder()
    {
        if (NginxCdn::findProgram().isEmpty())
            QSKIP("nginx is not installed");
        PublisherFixture nginxFixture;
        QVERIFY(nginxFixture.buildContent());
        QVERIFY2(nginxFixture.startService([](ServiceOptions &o) { o.nginxCdn = true; }),
                 qPrintable(nginxFixture.lastError()));
        const QJsonObject data = nginxFixture.fetchJson(nginxFixture.signedConfigUrl()).value("data").toObject();
        const QUrl gameCdn(data.value("game").toObject().value("game_cdn_url").toString());
        // The game CDN port differs from the service port, so the requests below are answered by
        // nginx.
        QVERIFY(gameCdn.port() != int(nginxFixture.service()->port()));

        const HttpAnswer manifestAnswer = nginxFixture.fetch(gameCdn.resolved(QUrl("Package.json")));
        // The Server header must start with "nginx", which confirms who answered.
        QCOMPARE(manifestAnswer.headers.value("server").left(5), QByteArray("nginx"));
        // Takes the second sub-package, so a volume other than the first is checked too.
        const QJsonObject sub = newestPackage(QJsonDocument::fromJson(manifestAnswer.body).object())
                                    .value("sub_package_list")
                                    .toArray()
                                    .at(1)
                                    .toObject();
        const QString relative = sub.value("sub_package_path").toString();
        const QByteArray file =
            PublisherFixture::fileBytes(ContentLayout(nginxFixture.contentDir()).gameDir() + '/' + relative);
        const HttpAnswer head = nginxFixture.fetch(gameCdn.resolved(QUrl(relative)), "HEAD");
        QCOMPARE(head.headers.value("accept-ranges"), QByteArray("bytes"));
        QCOMPARE(head.headers.value("content-length").toLongLong(), qint64(file.size()));
        const HttpAnswer range =
            nginxFixture.fetch(gameCdn.resolved(QUrl(relative)), "GET", {{"Range", "bytes=100-199"}});
        QCOMPARE(range.status, 206);
        QCOMPARE(range.body, file.mid(100, 100));
        const QString launcherCdn = data.value("launcher").toObject().value("launcher_cdn_url").toString();
        // The slash is prepended to the launcher CDN URL, the same doubled-slash form checked in
        // launcherPackageMatchesVersionFile.
        QCOMPARE(nginxFixture.fetch(QUrl(launcherCdn + "/version/version.json")).status, 200);
    }

    // A fresh build pointed at a folder holding an unrelated file must fail with an error
    // mentioning "refusing" and leave the file in place.
    void freshBuildRefusesForeignFolder()
    {
        const QString foreign = m_fixture.tempPath("foreign");
        QDir().mkpath(foreign);
        QFile keep(foreign + "/precious.txt");
        QVERIFY(keep.open(QIODevice::WriteOnly));
        keep.close();
        BuildOptions options;
        options.contentDir = foreign;
        options.fresh = true;
        ContentBuilder builder(options);
        // The builder is used directly, with no fixture, so only this foreign folder is involved.
        QVERIFY(!builder.build());
        QVERIFY(builder.error().contains("refusing"));
        QVERIFY(QFile::exists(foreign + "/precious.txt"));
    }
};

QTEST_GUILESS_MAIN(TestPublisherContent)
#include "tst_publisher_content.moc"
