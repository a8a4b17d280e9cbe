// The installer step: the first "configure.dll" written through the launcher's
// cipher, the archiver beside the launcher, and a re-install that keeps what
// the launcher stored since.
#include "LauncherInstaller.h"
#include "config/AesCipher.h"
#include "platform/Constants.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace OrvanePublisher;

namespace {

// Reads the configuration file in `dir` and decrypts it the way the launcher does. It returns an
// empty object when the file cannot be opened, is empty, holds any lower-case letter or a line
// break, or does not decode to a JSON object, so every check made on the result then fails.
QJsonObject decryptedConfiguration(const QString &dir)
{
    QFile file(QDir(dir).filePath(Orvane::kConfigureFileName));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray hex = file.readAll();
    // The file format: upper-case hex of the cipher text, nothing else.
    if (hex.isEmpty() || hex != hex.toUpper() || hex.contains('\n'))
        return {};
    return QJsonDocument::fromJson(Orvane::AesCipher::decrypt(QString::fromUtf8(hex)).toUtf8()).object();
}

// Installs into `dir` with the given service URL and every other option at its default. `adjust`
// may change any option before the installer runs, and the result is that of install().
bool install(const QString &dir, const QString &url, const std::function<void(InstallOptions &)> &adjust = {})
{
    InstallOptions options;
    options.launcherDir = dir;
    options.serviceUrl = url;
    if (adjust)
        adjust(options);
    return LauncherInstaller(options).install();
}

} // namespace

class TestPublisherInstaller : public QObject
{
    Q_OBJECT
private:
    // Removed with the test object; each test works in its own subfolder, so one test's files
    // never reach another's.
    QTemporaryDir m_dir;

    // mkpath also succeeds when the folder already exists, so every data row of
    // refusesServiceUrlWithoutHost shares the one "refused" folder.
    QString freshDir(const QString &name)
    {
        const QString dir = m_dir.filePath(name);
        QDir().mkpath(dir);
        return dir;
    }

private slots:
    void writesFirstConfigurationAndArchiver()
    {
        const QString dir = freshDir("first");
        QVERIFY(install(dir, "http://127.0.0.1:47700/"));
        const QJsonObject config = decryptedConfiguration(dir);
        // A bare install gives these defaults: pf 3, channel 7, package version 1.
        QCOMPARE(config.value("pf").toInt(), 3);
        QCOMPARE(config.value("channel_id").toInt(), 7);
        QCOMPARE(config.value("packageVersion").toInt(), 1);
        // Bases without the trailing slash: the launcher appends "/LauncherConfig/...".
        QCOMPARE(config.value(Orvane::kConfigServerUrlKey).toString(), QString("http://127.0.0.1:47700"));
        QCOMPARE(config.value(Orvane::kLogServerUrlKey).toString(), QString("http://127.0.0.1:47700"));
        // Exactly five keys, the three numbers and the two server bases, so any extra key written
        // by the installer fails here.
        QCOMPARE(config.size(), 5);
        // The archiver must land beside the launcher with its execute bit set, or the launcher
        // could not run it.
        const QFileInfo archiver(QDir(dir).filePath("7z"));
        QVERIFY(archiver.exists());
        QVERIFY(archiver.isExecutable());
    }

    void reinstallKeepsWhatTheLauncherStored()
    {
        const QString dir = freshDir("again");
        QVERIFY(install(dir, "http://127.0.0.1:1000", [](InstallOptions &o) { o.pf = "9"; }));
        const QString path = QDir(dir).filePath(Orvane::kConfigureFileName);
        QString error;
        // Adds two keys through the installer's own read and write, as the launcher keeps them
        // between installs.
        QVariantMap stored = LauncherInstaller::readConfiguration(path, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        stored.insert("currentGameVersion", "2");
        stored.insert("gameInstallDir", "/games/veyrun");
        QVERIFY(LauncherInstaller::writeConfiguration(path, stored, &error));

        // The second install changes only the channel. The new URL replaces the address, pf keeps
        // 9 from the first install though it is not given now, and both launcher keys survive.
        QVERIFY(install(dir, "http://127.0.0.1:2000", [](InstallOptions &o) { o.channelId = "8"; }));
        const QJsonObject config = decryptedConfiguration(dir);
        QCOMPARE(config.value(Orvane::kConfigServerUrlKey).toString(), QString("http://127.0.0.1:2000"));
        QCOMPARE(config.value("pf").toInt(), 9);
        QCOMPARE(config.value("channel_id").toInt(), 8);
        QCOMPARE(config.value("currentGameVersion").toString(), QString("2"));
        QCOMPARE(config.value("gameInstallDir").toString(), QString("/games/veyrun"));

        // With `fresh`, the stored file is not merged: the launcher's keys are gone and pf falls
        // back to the default 3.
        QVERIFY(install(dir, "http://127.0.0.1:3000", [](InstallOptions &o) { o.fresh = true; }));
        QVERIFY(!decryptedConfiguration(dir).contains("currentGameVersion"));
        QCOMPARE(decryptedConfiguration(dir).value("pf").toInt(), 3);
    }

    void unreadableConfigurationIsReplaced()
    {
        const QString dir = freshDir("garbage");
        QFile garbage(QDir(dir).filePath(Orvane::kConfigureFileName));
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        // Braces and lower-case letters break the upper-case hex format, so the file cannot be
        // decrypted.
        garbage.write("{\"pf\": 5}"); // plain JSON: not what the launcher accepts
        garbage.close();
        // The installer is built here rather than through install() so that its messages can still
        // be read after install() returns.
        InstallOptions options;
        options.launcherDir = dir;
        options.serviceUrl = "http://127.0.0.1:1";
        LauncherInstaller installer(options);
        QVERIFY(installer.install());
        QVERIFY(installer.messages().join('\n').contains("unreadable"));
        // A pf of 3 rather than 5 shows the plain JSON was replaced, not read.
        QCOMPARE(decryptedConfiguration(dir).value("pf").toInt(), 3);
    }

    // Each URL lacks a host, so no service address can be derived from it.
    void refusesServiceUrlWithoutHost_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("empty") << "";
        QTest::newRow("no scheme") << "127.0.0.1:47700";
        QTest::newRow("path only") << "/LauncherConfig";
    }

    void refusesServiceUrlWithoutHost()
    {
        QFETCH(QString, url);
        const QString dir = freshDir("refused");
        QVERIFY(!install(dir, url));
        // The refusal must come before anything is written, or a half-made configuration would be
        // left behind.
        QVERIFY(!QFile::exists(QDir(dir).filePath(Orvane::kConfigureFileName)));
    }
};

QTEST_GUILESS_MAIN(TestPublisherInstaller)
#include "tst_publisher_installer.moc"
