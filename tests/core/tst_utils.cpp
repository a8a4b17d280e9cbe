#include "Platform.h"
#include "Utils.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>

using Orvane::Utils;

namespace {

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

class TestUtils : public QObject
{
    Q_OBJECT
private slots:
    void formatSize_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("512") << qint64(512) << "512 B";
        QTest::newRow("1023") << qint64(1023) << "1023 B";
        QTest::newRow("1024") << qint64(1024) << "1 KB";
        QTest::newRow("1 MiB is 1024 KB") << qint64(1048576) << "1024 KB";
        QTest::newRow("1025 KB") << qint64(1049600) << "1.00 MB";
        QTest::newRow("1 GiB stays MB") << qint64(1073741824) << "1024.00 MB";
        QTest::newRow("2 GiB") << qint64(2147483648LL) << "2.00 GB";
        QTest::newRow("invalid volume") << qint64(-1) << "-1 B";
    }
    void formatSize()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(Utils::FormatSize(bytes, 2), text);
    }

    void getDirPath_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << "" << "";
        QTest::newRow("dots") << "/a/b/../c/./f.exe" << "/a/c";
        QTest::newRow("root file") << "/f" << "/";
    }
    void getDirPath()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(Utils::GetDirPath(input), expected);
    }

    void md5Match()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("pkg.bin");
        QByteArray content(100000, 'q');
        writeFile(path, content);
        const QByteArray md5 = QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex();
        QVERIFY(Utils::IsMd5Match(path, QString::fromLatin1(md5)));
        QVERIFY(Utils::IsMd5Match(path, QString::fromLatin1(md5.toUpper())));
        QVERIFY(!Utils::IsMd5Match(path, QString(32, QChar('0'))));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^无法打开文件： \".*missing\"$"));
        QVERIFY(!Utils::IsMd5Match(dir.filePath("missing"), QString::fromLatin1(md5)));
    }

    void diskSpace()
    {
        QVERIFY(Utils::IsDiskSpaceEnough(0, QDir::tempPath()));
        QVERIFY(!Utils::IsDiskSpaceEnough(0, "/nonexistent/volume/path"));
        QVERIFY(!Utils::IsDiskSpaceEnough(std::numeric_limits<qint64>::max(), QDir::tempPath()));
    }

    void directorySize()
    {
        QTemporaryDir dir;
        writeFile(dir.filePath("a"), QByteArray(10, 'a'));
        writeFile(dir.filePath("sub/b"), QByteArray(20, 'b'));
        writeFile(dir.filePath("sub/deeper/.hidden"), QByteArray(5, 'c'));
        QCOMPARE(Utils::GetDirectorySize(dir.path()), qint64(30));
        QCOMPARE(Utils::GetDirectorySize(dir.filePath("nothing")), qint64(0));
    }

    void moveDirectory_data()
    {
        QTest::addColumn<QStringList>("sourceFiles");
        QTest::addColumn<QStringList>("existingTargetFiles");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("expectedInTarget");
        QTest::addColumn<QStringList>("expectedLeftInSource");
        QTest::newRow("two nested levels")
            << QStringList{"a.txt", ".hidden", "d1/b.txt", "d1/d2/c.txt"} << QStringList{} << true
            << QStringList{"a.txt", ".hidden", "d1/b.txt", "d1/d2/c.txt"} << QStringList{};
        QTest::newRow("file already at target") << QStringList{"a.txt"} << QStringList{"a.txt"} << false
                                                << QStringList{"a.txt"} << QStringList{"a.txt"};
        QTest::newRow("empty source") << QStringList{} << QStringList{} << true << QStringList{} << QStringList{};
    }
    void moveDirectory()
    {
        QFETCH(QStringList, sourceFiles);
        QFETCH(QStringList, existingTargetFiles);
        QFETCH(bool, result);
        QFETCH(QStringList, expectedInTarget);
        QFETCH(QStringList, expectedLeftInSource);
        QTemporaryDir dir;
        const QString src = dir.filePath("src");
        const QString dst = dir.filePath("new/place");
        QDir().mkpath(src);
        for (const QString &f : sourceFiles)
            writeFile(src + "/" + f, "from source " + f.toUtf8());
        for (const QString &f : existingTargetFiles)
            writeFile(dst + "/" + f, "already there");

        QCOMPARE(Utils::MoveDirectory(src, dst), result);
        for (const QString &f : expectedInTarget)
            QVERIFY2(QFile::exists(dst + "/" + f), qPrintable(f));
        for (const QString &f : expectedLeftInSource)
            QCOMPARE(readFile(src + "/" + f), "from source " + f.toUtf8());
        if (result) {
            QVERIFY(!QFileInfo::exists(src));
            for (const QString &f : sourceFiles)
                QCOMPARE(readFile(dst + "/" + f), "from source " + f.toUtf8());
        } else {
            for (const QString &f : existingTargetFiles)
                QCOMPARE(readFile(dst + "/" + f), QByteArray("already there"));
        }
    }

    void moveMissingSourceFails()
    {
        QTemporaryDir dir;
        QVERIFY(!Utils::MoveDirectory(dir.filePath("missing"), dir.filePath("x")));
        QVERIFY(!QFileInfo::exists(dir.filePath("x")));
    }

    void autoStartEntry()
    {
        QTemporaryDir config;
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        const QString app = "/opt/Orvane Games/OrvaneLauncher";
        Utils::SetAutoStart(app, true);
        const QString entry = config.path() + "/autostart/OrvaneLauncher.desktop";
        QCOMPARE(Orvane::Platform::autoStartEntryPath("OrvaneLauncher"), entry);
        const QByteArray text = readFile(entry);
        QVERIFY2(text.contains("Exec=\"/opt/Orvane Games/OrvaneLauncher\"\n"), text.constData());
        QVERIFY(text.startsWith("[Desktop Entry]\n"));
        Utils::SetAutoStart(app, false);
        QVERIFY(QFile::exists(entry));
        QCOMPARE(QFileInfo(entry).size(), qint64(0));
    }

    // Desktop Entry Exec rules: the path is one quoted argument; inside the
    // quotes `"`, "`", "$" and "\" take a backslash, "%" is doubled (field
    // codes), and then the value's own string escapes double every backslash.
    void desktopExecValue_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << "/opt/veyrun/OrvaneLauncher" << "\"/opt/veyrun/OrvaneLauncher\"";
        QTest::newRow("reserved characters only quoted")
            << "/opt/a b;c&d'e*f?g#h(i)j<k>l|m~n=/L" << "\"/opt/a b;c&d'e*f?g#h(i)j<k>l|m~n=/L\"";
        QTest::newRow("percent doubled") << "/opt/100%/L" << "\"/opt/100%%/L\"";
        QTest::newRow("field code look-alike") << "/opt/%f/L" << "\"/opt/%%f/L\"";
        QTest::newRow("dollar") << "/opt/$HOME/L" << "\"/opt/\\\\$HOME/L\"";
        QTest::newRow("backtick") << "/opt/`id`/L" << "\"/opt/\\\\`id\\\\`/L\"";
        QTest::newRow("double quote") << "/opt/a\"b/L" << "\"/opt/a\\\\\"b/L\"";
        QTest::newRow("backslash") << "/opt/a\\b/L" << "\"/opt/a\\\\\\\\b/L\"";
        QTest::newRow("newline and tab") << "/opt/a\nb\tc/L" << "\"/opt/a\\nb\\tc/L\"";
        QTest::newRow("everything at once") << "/o p/$%`\"\\" << "\"/o p/\\\\$%%\\\\`\\\\\"\\\\\\\\\"";
    }

    void desktopExecValue()
    {
        QFETCH(QString, program);
        QFETCH(QString, value);
        QCOMPARE(Orvane::Platform::desktopExecValue(program), value);
    }

    void executableNames()
    {
        QCOMPARE(Orvane::Platform::executableName("7z"), QString("7z"));
    }
};

QTEST_GUILESS_MAIN(TestUtils)
#include "tst_utils.moc"
