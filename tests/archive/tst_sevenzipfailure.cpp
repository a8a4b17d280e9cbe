// A full disk is recognised whatever language the archiver speaks: by its
// words, by the error code it prints, and by the free space of the target's
// disk; proven with the real 7-Zip on a real full disk (a small tmpfs) in
// English, Chinese and German.
#include "../support/TmpfsMount.h"
#include "archive/SevenZipCommand.h"
#include "archive/SevenZipExtractor.h"
#include "archive/SevenZipFailure.h"

#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

using namespace Orvane;

namespace {

QString archiver()
{
    return SevenZipCommand::programPath(QStringLiteral(ORVANE_BIN_DIR));
}

// Sets an environment variable for the archiver runs of one test, as the
// player's system would have it, and puts the old value back.
class ScopedEnv
{
public:
    ScopedEnv(const char *name, const QByteArray &value)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_old(qgetenv(name))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

} // namespace

class TestSevenZipFailure : public QObject
{
    Q_OBJECT

    QTemporaryDir m_work;
    QString m_archive;

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo(archiver()).isFile(), qPrintable(archiver()));
        // Three megabytes that do not compress, for a one-megabyte disk.
        QVERIFY(QDir().mkpath(m_work.filePath("src")));
        QFile big(m_work.filePath("src/pak01.pak"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        QByteArray bytes(3 * 1024 * 1024, Qt::Uninitialized);
        QRandomGenerator generator(11);
        for (char &c : bytes)
            c = char(generator.bounded(256));
        QCOMPARE(big.write(bytes), qint64(bytes.size()));
        big.close();
        m_archive = m_work.filePath("game.7z");
        QProcess pack;
        pack.setWorkingDirectory(m_work.filePath("src"));
        pack.start(archiver(), {"a", "-t7z", "-mx=1", m_archive, "."});
        QVERIFY(pack.waitForFinished(60000) && pack.exitCode() == 0);
    }

    void archiverWordsNameAFullDisk_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("full");
        // As 7-Zip prints them: Linux "errno=N : <strerror>", Windows the
        // system's message, or only a code when Windows has no text for it.
        QTest::newRow("English, Linux") << "\n\nSystem ERROR:\nerrno=28 : No space left on device\n" << true;
        QTest::newRow("English, Windows")
            << "ERROR: There is not enough space on the disk. : D:\\Veyrun\\Tessel\\data\\pak01.pak" << true;
        QTest::newRow("English, Windows, handle") << "System ERROR:\nThe disk is full." << true;
        QTest::newRow("Chinese, Windows") << "ERROR: 磁盘空间不足。 : D:\\游戏\\Tessel\\data\\pak01.pak" << true;
        QTest::newRow("Chinese, Windows, handle") << "System ERROR:\n磁盘已满。" << true;
        QTest::newRow("Chinese, Linux") << "System ERROR:\nerrno=28 : 设备上没有空间" << true;
        QTest::newRow("Chinese, Linux, text only") << "设备上没有空间" << true;
        QTest::newRow("Chinese traditional, Windows") << "ERROR: 磁碟空間不足。 : D:\\Tessel\\pak01.pak" << true;
        QTest::newRow("German, Windows")
            << "ERROR: Auf dem Datenträger ist nicht genügend Speicherplatz vorhanden. : D:\\Spiele\\pak01.pak" << true;
        QTest::newRow("German, Windows, handle") << "System ERROR:\nDer Datenträger ist voll." << true;
        QTest::newRow("German, Linux, text only") << "Auf dem Gerät ist kein Speicherplatz mehr verfügbar" << true;
        // 7-Zip writes in the OEM code page (850), the launcher reads the
        // system's ANSI one (1252): the umlauts arrive garbled.
        const QString german = "ERROR: Auf dem Datenträger ist nicht genügend Speicherplatz vorhanden. : D:\\pak01.pak";
        QTest::newRow("German, Windows, OEM text read as ANSI")
            << QTextCodec::codecForName("windows-1252")
                   ->toUnicode(QTextCodec::codecForName("IBM 850")->fromUnicode(german))
            << true;
        QTest::newRow("French, Windows") << "ERROR: Espace insuffisant sur le disque. : D:\\pak01.pak" << true;
        QTest::newRow("Russian, Windows") << "ERROR: Недостаточно места на диске. : D:\\pak01.pak" << true;
        QTest::newRow("code only, HRESULT") << "ERROR: 0x80070070 : D:\\Tessel\\data\\pak01.pak" << true;
        QTest::newRow("code only, handle HRESULT") << "ERROR: 0X80070027" << true;
        QTest::newRow("code only, no system text") << "System ERROR:\nError #80070070" << true;
        QTest::newRow("code only, Windows code") << "ERROR: Error #00000070 : D:\\pak01.pak" << true;
        QTest::newRow("code only, errno") << "System ERROR:\nerrno=28" << true;
        QTest::newRow("code only, ENOSPC") << "write failed: ENOSPC" << true;

        QTest::newRow("damaged data") << "ERROR: Data Error : Tessel/data/pak01.pak" << false;
        QTest::newRow("not an archive") << "ERROR: D:\\temp\\a.7z\nCan not open the file as archive" << false;
        QTest::newRow("wrong password") << "ERROR: Wrong password? : pak01.pak" << false;
        QTest::newRow("another errno") << "System ERROR:\nerrno=2 : No such file or directory" << false;
        QTest::newRow("errno 280") << "errno=280 : something" << false;
        QTest::newRow("access denied code") << "ERROR: 0x80070005 : Access is denied." << false;
        QTest::newRow("longer hex") << "ERROR: 0x800700701 : D:\\pak01.pak" << false;
        QTest::newRow("file named like a code") << "ERROR: CRC Failed : patch#27.pak" << false;
        QTest::newRow("nothing") << "" << false;
    }
    void archiverWordsNameAFullDisk()
    {
        QFETCH(QString, text);
        QFETCH(bool, full);
        QCOMPARE(SevenZipFailure::reportsDiskFull(text), full);
    }

    // The free space is measured where the target is, or where it would be
    // when the archiver could not even create it.
    void freeSpaceOfTheTargetsDisk()
    {
        TmpfsMount disk(QStringLiteral("256k"));
        TMPFS_MOUNT_OR_SKIP(disk);
        QVERIFY(!SevenZipFailure::volumeNearlyFull(disk.path(), 64 * 1024));
        QVERIFY(disk.fill());
        QVERIFY(SevenZipFailure::volumeNearlyFull(disk.path()));
        QVERIFY(SevenZipFailure::volumeNearlyFull(disk.filePath("Tessel/data")));
        QVERIFY(SevenZipFailure::isDiskFull(QStringLiteral("ERROR: unknown"), disk.filePath("Tessel")));
        // A disk with room, and nothing to measure.
        QVERIFY(!SevenZipFailure::volumeNearlyFull(m_work.filePath("not/yet/made"), 1024));
        QVERIFY(!SevenZipFailure::volumeNearlyFull(QString()));
        QVERIFY(!SevenZipFailure::isDiskFull(QStringLiteral("ERROR: Data Error"), m_work.path(), 1024));
    }

    // The real archiver fills a real one-megabyte disk, speaking the language
    // the system gives it (glibc's translations, package libc-l10n).
    void realFullDisk_data()
    {
        QTest::addColumn<QByteArray>("language");
        QTest::addColumn<QString>("words");
        QTest::newRow("English") << QByteArray() << "No space left on device";
        QTest::newRow("Chinese") << QByteArray("zh_CN") << "设备上没有空间";
        QTest::newRow("German") << QByteArray("de") << "kein Speicherplatz mehr verfügbar";
    }
    void realFullDisk()
    {
        QFETCH(QByteArray, language);
        QFETCH(QString, words);
        TmpfsMount disk(QStringLiteral("1m"));
        TMPFS_MOUNT_OR_SKIP(disk);
        const ScopedEnv locale("LC_ALL", "C.UTF-8");
        const ScopedEnv messages("LANGUAGE", language);
        const QString target = disk.filePath("Tessel");

        SevenZipExtractor extractor;
        QSignalSpy failed(&extractor, &SevenZipExtractor::failed);
        QVERIFY(extractor.start(archiver(), SevenZipCommand::extractArguments(m_archive, target)));
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 60000);
        const QString text = failed.at(0).at(1).toString();
        // The archiver really said it in that language.
        QVERIFY2(text.contains(words), qPrintable(text));
        QVERIFY2(SevenZipFailure::reportsDiskFull(text), qPrintable(text));
        QVERIFY(SevenZipFailure::volumeNearlyFull(target));
        QVERIFY(SevenZipFailure::isDiskFull(text, target));
    }
};

QTEST_GUILESS_MAIN(TestSevenZipFailure)
#include "tst_sevenzipfailure.moc"
