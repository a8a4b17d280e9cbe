// SelfUpdater against a hostile or broken version server and package: names that
// would become the launcher's own files or leave its folder, bodies longer than
// declared, replies that end early, packages with a "configure.dll" of their own,
// links in the launcher's folder. Whatever comes, the launcher's folder, what its
// links point at and the player's configuration stay byte for byte, or the update is
// exactly the package.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <atomic>
#include <memory>

#include <httplib.h>

#include "../support/TmpfsMount.h"
#include "TestFiles.h"
#include "TestHttpServer.h"
#include "UpdaterFixture.h"

using namespace UpdaterTest;

class TestUpdaterHostile : public QObject, public UpdaterFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void hostilePackageNameChangesNothing_data();
    void hostilePackageNameChangesNothing();
    void packageUnderAPathIsFetchedIntoTheUpdatersFolder();
    void bodyLongerThanDeclaredIsStopped_data();
    void bodyLongerThanDeclaredIsStopped();
    void shortPartialReplyIsNeverTheWholePackage_data();
    void shortPartialReplyIsNeverTheWholePackage();
    void intactPackageIsReused();
    void packageConfigurationEntryNeverTouchesUsers_data();
    void packageConfigurationEntryNeverTouchesUsers();
    void linkToOutsideFolderIsNeverWrittenThrough();
    void linkedDownloadTargetIsRefused_data();
    void linkedDownloadTargetIsRefused();

private:
    QString archiverTarget() const;
};

void TestUpdaterHostile::initTestCase()
{
    checkPrograms();
}

void TestUpdaterHostile::init()
{
    setUpFixture();
}

void TestUpdaterHostile::cleanup()
{
    tearDownFixture();
}

QString TestUpdaterHostile::archiverTarget() const
{
    return m_root->filePath(QStringLiteral("archiver/7z"));
}

void TestUpdaterHostile::hostilePackageNameChangesNothing_data()
{
    QTest::addColumn<QString>("name");
    // false: a path on the CDN's own host, fetched and failing there (nothing
    // is published under it); only its last segment would ever be a file.
    QTest::addColumn<bool>("refusedByName");
    QTest::newRow("the launcher program") << "OrvaneLauncher" << true;
    QTest::newRow("the archiver, a link to a file outside") << "7z" << true;
    QTest::newRow("the configuration") << "configure.dll" << true;
    QTest::newRow("the configuration, other case") << "Configure.DLL" << true;
    QTest::newRow("backslash traversal") << "..\\..\\x.exe" << true;
    QTest::newRow("the launcher program under a path") << "v2/OrvaneLauncher" << true;
    QTest::newRow("another host") << "http://127.0.0.1:9/outside.7z" << true;
    QTest::newRow("absolute path") << "<root>/outside.7z" << false;
}

void TestUpdaterHostile::hostilePackageNameChangesNothing()
{
    QFETCH(QString, name);
    QFETCH(bool, refusedByName);
    name.replace(QStringLiteral("<root>"), m_root->path());
    // The server has the package under that name too, so that a download would succeed.
    const QString served = name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char(':'))
                               ? QString()
                               : QDir::cleanPath(m_publisher->contentDir() + QStringLiteral("/cdn/launcher/") + name);
    if (!served.isEmpty() && served != publishedPackage()) {
        QVERIFY(QDir().mkpath(QFileInfo(served).path()));
        QVERIFY(QFile::copy(publishedPackage(), served));
    }
    editVersionDocument([&name](QJsonObject &d) { d.insert(QStringLiteral("launcher_name"), name); });
    const QMap<QString, QByteArray> before = snapshot(m_launcherDir);
    const QByteArray archiver = readFile(archiverTarget());
    runUpdater(standardArguments());

    QCOMPARE(launcherStarts(m_launcherDir), QStringList{"-1"});
    QCOMPARE(snapshot(m_launcherDir), before);
    QCOMPARE(readFile(archiverTarget()), archiver);
    QCOMPARE(readFile(m_launcherDir + QStringLiteral("/configure.dll")), kUserConfiguration);
    QVERIFY(!QFileInfo::exists(m_root->filePath(QStringLiteral("outside.7z"))));
    QCOMPARE(updaterLog(m_launcherDir).contains("version document names an unusable package: "), refusedByName);
}

// A publisher may keep packages in sub-folders of the CDN: the path is fetched,
// and only its last segment becomes a file, in the updater's own folder.
void TestUpdaterHostile::packageUnderAPathIsFetchedIntoTheUpdatersFolder()
{
    const QString served = m_publisher->contentDir() + QStringLiteral("/cdn/launcher/v7/") + kPackage;
    QVERIFY(QDir().mkpath(QFileInfo(served).path()));
    QVERIFY(QFile::rename(publishedPackage(), served));
    editVersionDocument(
        [](QJsonObject &d) { d.insert(QStringLiteral("launcher_name"), QStringLiteral("v7/") + kPackage); });
    runUpdater(standardArguments());

    QCOMPARE(launcherStarts(m_launcherDir), QStringList{"7"});
    QVERIFY(!QFileInfo::exists(m_launcherDir + QStringLiteral("/v7")));
    QCOMPARE(readFile(m_launcherDir + QStringLiteral("/version.txt")), QByteArray("7\n"));
}

void TestUpdaterHostile::bodyLongerThanDeclaredIsStopped_data()
{
    QTest::addColumn<QString>("body");
    QTest::newRow("endless, chunked") << "endless";
    // Small on the wire, endless once inflated: counted as sent, never inflated.
    QTest::newRow("endless gzip") << "endless gzip";
    QTest::newRow("a larger file, announced") << "larger";
    QTest::newRow("a larger body, chunked") << "larger chunked";
}

// The launcher's folder is a small real disk, so that even a download that never
// stops cannot fill more than that.
void TestUpdaterHostile::bodyLongerThanDeclaredIsStopped()
{
    QFETCH(QString, body);
    const qint64 declared = 100000;
    TmpfsMount disk(QStringLiteral("4m"));
    TMPFS_MOUNT_OR_SKIP(disk);
    m_launcherDir = disk.path();
    QVERIFY(copyProgram(QStringLiteral(ORVANE_LAUNCHER_STANDIN), m_launcherDir + QStringLiteral("/OrvaneLauncher")));
    QVERIFY(writeFile(m_launcherDir + QStringLiteral("/configure.dll"), kUserConfiguration));
    QVERIFY(writeFile(m_launcherDir + QStringLiteral("/version.txt"), "6\n"));
    QVERIFY(QFile::link(QStringLiteral(ORVANE_BIN_DIR "/7z"), m_launcherDir + QStringLiteral("/7z")));
    const QString updater = m_root->filePath(QStringLiteral("SelfUpdater_temp"));
    QVERIFY(copyProgram(QStringLiteral(ORVANE_SELFUPDATER), updater));

    OrvaneTest::TestHttpServer server;
    QVERIFY(server.start());
    const QString packagePath = QStringLiteral("/cdn/launcher/") + kPackage;
    const QByteArray document = QJsonDocument(QJsonObject{{"packageVersion", "7"},
                                                          {"launcher_name", kPackage},
                                                          {"md5", QString(32, QLatin1Char('a'))},
                                                          {"fileSize", double(declared)}})
                                    .toJson();
    // The updater asks for "<base URL>/version/version.json", the base ending in "/".
    server.serveBytes(QStringLiteral("/cdn/launcher//version/version.json"), document, {}, "application/json");
    if (body == "endless")
        server.serveGenerated(packagePath, -1, false);
    else if (body == "endless gzip")
        server.serveGenerated(packagePath, -1, true);
    else if (body == "larger")
        server.serveBytes(packagePath, pattern(declared * 10, 7));
    else
        server.serveGenerated(packagePath, declared * 10, false);
    const QMap<QString, QByteArray> before = snapshot(m_launcherDir);
    runUpdater(standardArguments(server.url(QStringLiteral("/cdn/launcher/"))), updater);

    QCOMPARE(launcherStarts(m_launcherDir), QStringList{"-1"});
    // No partial file, no download folder: the folder as it was.
    QCOMPARE(snapshot(m_launcherDir), before);
    const QString log = updaterLog(m_root->path());
    QVERIFY2(log.contains("Download failed: ") && log.contains("more than the declared"), qPrintable(log));
}

void TestUpdaterHostile::shortPartialReplyIsNeverTheWholePackage_data()
{
    QTest::addColumn<bool>("alwaysShort");
    // Continued from where the short reply ended.
    QTest::newRow("once") << false;
    // Never unpacked; what came is kept to be continued by the next update.
    QTest::newRow("every time") << true;
}

// A 206 that ends (cleanly) before the end of the file: its bytes are right, but
// the file is not complete.
void TestUpdaterHostile::shortPartialReplyIsNeverTheWholePackage()
{
    QFETCH(bool, alwaysShort);
    const QByteArray package = readFile(publishedPackage());
    const int half = package.size() / 2;
    const int piece = 1000;
    OrvaneTest::TestHttpServer server;
    QVERIFY(server.start());
    server.serveDirectory(QStringLiteral("/cdn"), m_publisher->contentDir() + QStringLiteral("/cdn"));
    auto shortReplies = std::make_shared<std::atomic<int>>(0);
    server.onRequest("GET", QStringLiteral("/cdn/launcher/") + kPackage,
                     [package, alwaysShort, shortReplies](const httplib::Request &req, httplib::Response &res) {
                         const QByteArray range = QByteArray::fromStdString(req.get_header_value("Range"));
                         // The body below is what is sent, not a slice for httplib to cut again.
                         const_cast<httplib::Request &>(req).ranges.clear();
                         res.set_header("Accept-Ranges", "bytes");
                         if (!range.startsWith("bytes=")) {
                             res.set_content(package.toStdString(), "application/octet-stream");
                             return;
                         }
                         const int from = range.mid(6, range.indexOf('-') - 6).toInt();
                         const bool cut = alwaysShort || shortReplies->fetch_add(1) == 0;
                         const int to = cut ? qMin(from + piece, package.size()) : package.size();
                         res.status = 206;
                         res.set_header(
                             "Content-Range",
                             QStringLiteral("bytes %1-%2/%3").arg(from).arg(to - 1).arg(package.size()).toStdString());
                         res.set_content(package.mid(from, to - from).toStdString(), "application/octet-stream");
                     });
    QVERIFY(writeFile(downloadedPackage(), package.left(half)));
    runUpdater(standardArguments(server.url(QStringLiteral("/cdn/launcher/"))));

    QStringList ranges;
    for (const auto &request : server.requestsFor(QStringLiteral("/cdn/launcher/") + kPackage))
        ranges << QString::fromLatin1(request.headers.value("range"));
    QVERIFY2(ranges.size() >= 2 && ranges.at(0) == QStringLiteral("bytes=%1-").arg(half) &&
                 ranges.at(1) == QStringLiteral("bytes=%1-").arg(half + piece),
             qPrintable(ranges.join('|')));
    if (!alwaysShort) {
        QCOMPARE(launcherStarts(m_launcherDir), QStringList{"7"});
        QCOMPARE(readFile(m_launcherDir + QStringLiteral("/resources.bin")),
                 readFile(m_source + QStringLiteral("/resources.bin")));
        return;
    }
    QCOMPARE(launcherStarts(m_launcherDir), QStringList{"-1"});
    QCOMPARE(readFile(m_launcherDir + QStringLiteral("/version.txt")), QByteArray("6\n"));
    const QByteArray partial = readFile(downloadedPackage());
    QVERIFY(partial.size() > half && partial.size() < package.size());
    QVERIFY(package.startsWith(partial));
    QVERIFY2(updaterLog(m_launcherDir).contains("ended at byte"), qPrintable(updaterLog(m_launcherDir)));
}

// A package an earlier run downloaded whole (and then could not copy) is checked,
// not fetched again.
void TestUpdaterHostile::intactPackageIsReused()
{
    OrvaneTest::TestHttpServer server;
    QVERIFY(server.start());
    server.serveDirectory(QStringLiteral("/cdn"), m_publisher->contentDir() + QStringLiteral("/cdn"));
    QVERIFY(writeFile(downloadedPackage(), readFile(publishedPackage())));
    runUpdater(standardArguments(server.url(QStringLiteral("/cdn/launcher/"))));

    QCOMPARE(launcherStarts(m_launcherDir), QStringList{"7"});
    QCOMPARE(readFile(m_launcherDir + QStringLiteral("/version.txt")), QByteArray("7\n"));
    QCOMPARE(server.requestsFor(QStringLiteral("/cdn/launcher/") + kPackage).size(), 0);
    QVERIFY(!QFileInfo::exists(m_launcherDir + QLatin1Char('/') + kDownloadFolder));
}

void TestUpdaterHostile::packageConfigurationEntryNeverTouchesUsers_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<bool>("userHasOne");
    QTest::newRow("a folder of that name") << "configure.dll" << true << true;
    QTest::newRow("a folder, other case") << "CONFIGURE.DLL" << true << true;
    QTest::newRow("a file, other case") << "Configure.DLL" << false << true;
    // The launcher writes its configuration there: a folder must not take the place.
    QTest::newRow("a folder where the user has none") << "configure.dll" << true << false;
}

void TestUpdaterHostile::packageConfigurationEntryNeverTouchesUsers()
{
    QFETCH(QString, entry);
    QFETCH(bool, folder);
    QFETCH(bool, userHasOne);
    QVERIFY(writeFile(m_source + QLatin1Char('/') + entry + (folder ? QStringLiteral("/inner.txt") : QString()),
                      "from the package\n"));
    publishPackedFrom(m_source);
    if (!userHasOne)
        QVERIFY(QFile::remove(m_launcherDir + QStringLiteral("/configure.dll")));
    runUpdater(standardArguments());

    QCOMPARE(launcherStarts(m_launcherDir), QStringList{"7"});
    QCOMPARE(readFile(m_launcherDir + QStringLiteral("/version.txt")), QByteArray("7\n"));
    const QStringList configurations =
        QDir(m_launcherDir)
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)
            .filter(QRegularExpression(QStringLiteral("^configure\\.dll$"), QRegularExpression::CaseInsensitiveOption));
    QCOMPARE(configurations, userHasOne ? QStringList{"configure.dll"} : QStringList());
    if (userHasOne) {
        QVERIFY(QFileInfo(m_launcherDir + QStringLiteral("/configure.dll")).isFile());
        QCOMPARE(readFile(m_launcherDir + QStringLiteral("/configure.dll")), kUserConfiguration);
    }
}

// The launcher's "plugins" is the player's link to a folder elsewhere; the package
// has a "plugins" folder. The link is replaced as a link, the folder it points at
// is never written.
void TestUpdaterHostile::linkToOutsideFolderIsNeverWrittenThrough()
{
    const QString outside = m_root->filePath(QStringLiteral("players-plugins"));
    QVERIFY(writeFile(outside + QStringLiteral("/readme.txt"), "the player's own\n"));
    QVERIFY(writeFile(outside + QStringLiteral("/deep/helper.txt"), "the player's helper\n"));
    QVERIFY(QFile::link(outside, m_launcherDir + QStringLiteral("/plugins")));
    const QMap<QString, QByteArray> outsideBefore = snapshot(outside);
    runUpdater(standardArguments());

    QCOMPARE(launcherStarts(m_launcherDir), QStringList{"7"});
    QCOMPARE(snapshot(outside), outsideBefore);
    const QFileInfo plugins(m_launcherDir + QStringLiteral("/plugins"));
    QVERIFY(plugins.isDir() && !plugins.isSymLink());
    QCOMPARE(readFile(m_launcherDir + QStringLiteral("/plugins/deep/helper.txt")), QByteArray("helper of 7\n"));
}

void TestUpdaterHostile::linkedDownloadTargetIsRefused_data()
{
    QTest::addColumn<bool>("folderLink");
    QTest::newRow("the download folder is a link") << true;
    QTest::newRow("the package file is a link") << false;
}

// Someone placed a link where the updater downloads: nothing is written through it.
void TestUpdaterHostile::linkedDownloadTargetIsRefused()
{
    QFETCH(bool, folderLink);
    const QString outside = m_root->filePath(QStringLiteral("elsewhere"));
    QVERIFY(writeFile(outside + QLatin1Char('/') + kPackage, "not a package, never to be written\n"));
    const QString download = m_launcherDir + QLatin1Char('/') + kDownloadFolder;
    if (folderLink) {
        QVERIFY(QFile::link(outside, download));
    } else {
        QVERIFY(QDir().mkpath(download));
        QVERIFY(QFile::link(outside + QLatin1Char('/') + kPackage, downloadedPackage()));
    }
    const QMap<QString, QByteArray> before = snapshot(m_launcherDir);
    const QMap<QString, QByteArray> outsideBefore = snapshot(outside);
    runUpdater(standardArguments());

    QCOMPARE(launcherStarts(m_launcherDir), QStringList{"-1"});
    QCOMPARE(snapshot(outside), outsideBefore);
    QCOMPARE(snapshot(m_launcherDir), before);
}

QTEST_GUILESS_MAIN(TestUpdaterHostile)
#include "tst_updaterhostile.moc"
