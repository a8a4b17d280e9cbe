#include "installer/GameFileVerifier.h"
#include "installer/GameProcess.h"
#include "installer/PackageVerifier.h"
#include "platform/Md5Hash.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

using namespace Orvane;

namespace {

// The file every case below is checked against, and its digest as an
// independent implementation computes it.
const QByteArray kContent = QByteArray("Veyrun package volume\n").repeated(5000);

QString contentMd5()
{
    return QString::fromLatin1(QCryptographicHash::hash(kContent, QCryptographicHash::Md5).toHex());
}

// What a manifest, a file list or a version document may name, and whether
// the file above is the one it means.
void addDeclaredDigestRows()
{
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("match");
    const QString md5 = contentMd5();
    QTest::newRow("lower case") << md5 << true;
    QTest::newRow("upper case") << md5.toUpper() << true;
    QTest::newRow("mixed case") << md5.left(16).toUpper() + md5.mid(16) << true;
    QTest::newRow("another digest") << QString(32, QLatin1Char('0')) << false;
    QTest::newRow("one digit short") << md5.left(31) << false;
    QTest::newRow("one digit more") << md5 + QLatin1Char('0') << false;
    QTest::newRow("padded with spaces") << QLatin1Char(' ') + md5 + QLatin1Char(' ') << false;
    QTest::newRow("hex prefix") << QStringLiteral("0x") + md5.left(30) << false;
    QTest::newRow("non-hex letter") << md5.left(31) + QLatin1Char('g') << false;
    // Letters that case mapping turns into something else must not sneak in.
    QTest::newRow("full-width digit") << md5.left(31) + QChar(0xFF10) << false;
    QTest::newRow("empty") << QString() << false;
}

} // namespace

// Every package, game file and program is accepted or refused by this digest,
// whichever implementation the build picked: it must be MD5 exactly.
class TestMd5Hash : public QObject
{
    Q_OBJECT
private slots:
    void knownDigests_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("digest");
        // The reference values published with the algorithm.
        QTest::newRow("empty") << QByteArray() << QByteArray("d41d8cd98f00b204e9800998ecf8427e");
        QTest::newRow("a") << QByteArray("a") << QByteArray("0cc175b9c0f1b6a831c399e269772661");
        QTest::newRow("abc") << QByteArray("abc") << QByteArray("900150983cd24fb0d6963f7d28e17f72");
        QTest::newRow("alphabet") << QByteArray("abcdefghijklmnopqrstuvwxyz")
                                  << QByteArray("c3fcd3d76192e4007dfb496cca67e13b");
        QTest::newRow("80 digits")
            << QByteArray("12345678901234567890123456789012345678901234567890123456789012345678901234567890")
            << QByteArray("57edf4a22be3c955ac49da2e2107b67a");
    }
    void knownDigests()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, digest);
        QCOMPARE(Md5Hash::hash(input).toHex(), digest);

        // Fed a byte at a time, the digest is the same, and asking twice gives it twice.
        Md5Hash md5;
        for (char byte : input)
            md5.addData(&byte, 1);
        QCOMPARE(md5.result().toHex(), digest);
        QCOMPARE(md5.result().toHex(), digest);
    }

    // Uneven pieces across block boundaries and a device read to its end give
    // the digest of the whole, as an independent implementation computes it.
    void piecesAndDevicesGiveTheDigestOfTheWhole()
    {
        QByteArray bytes(3 * 1024 * 1024 + 17, Qt::Uninitialized);
        QRandomGenerator generator(42);
        for (char &byte : bytes)
            byte = char(generator.bounded(256));
        const QByteArray expected = QCryptographicHash::hash(bytes, QCryptographicHash::Md5);

        Md5Hash pieces;
        const int sizes[] = {1, 63, 64, 65, 4096, 1000003};
        int at = 0, next = 0;
        while (at < bytes.size()) {
            const int size = qMin(sizes[next++ % 6], bytes.size() - at);
            pieces.addData(bytes.constData() + at, size);
            at += size;
        }
        QCOMPARE(pieces.result(), expected);

        QBuffer device(&bytes);
        QVERIFY(device.open(QIODevice::ReadOnly));
        Md5Hash fromDevice;
        QVERIFY(fromDevice.addData(&device));
        QCOMPARE(fromDevice.result(), expected);

        // A device that cannot be read is a failure, not the digest of nothing.
        QBuffer closed(&bytes);
        Md5Hash fromClosed;
        QVERIFY(!fromClosed.addData(&closed));
    }

    // The one comparison rule: both sides 32 hex digits, letter case ignored.
    // It is symmetric, so a digest given in upper case by whatever computed it
    // is judged like one in lower case.
    void comparisonRule_data() { addDeclaredDigestRows(); }
    void comparisonRule()
    {
        QFETCH(QString, expected);
        QFETCH(bool, match);
        QCOMPARE(Md5Hash::matches(contentMd5(), expected), match);
        QCOMPARE(Md5Hash::matches(contentMd5().toUpper(), expected), match);
        QCOMPARE(Md5Hash::matches(expected, contentMd5()), match);
        // The empty digest of a file that could not be read matches nothing,
        // not even an empty declaration.
        QVERIFY(!Md5Hash::matches(QString(), expected));
    }

    // Every place that checks a file on disk gives the same verdict as the rule:
    // the package check before a download, the check of the game files, the
    // search for the game's program, and the file digest itself.
    void everySiteFollowsTheRule_data() { addDeclaredDigestRows(); }
    void everySiteFollowsTheRule()
    {
        QFETCH(QString, expected);
        QFETCH(bool, match);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile file(dir.filePath(QStringLiteral("Veyrun.exe")));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(kContent) == kContent.size() && file.flush());
        file.close();

        QCOMPARE(Md5Hash::fileMatches(file.fileName(), expected), match);

        DownloadTask task;
        task.filePath = file.fileName();
        task.md5 = expected;
        QQueue<DownloadTask> tasks;
        tasks.enqueue(task);
        QCOMPARE(PackageVerifier::missingTasks(tasks).isEmpty(), match);

        const GameFileEntry entry{expected, kContent.size(), QStringLiteral("Veyrun.exe")};
        QCOMPARE(GameFileVerifier::damagedFiles(dir.path(), {entry}).isEmpty(), match);

        QCOMPARE(GameProcess::findExecutable(dir.path(), expected), match ? file.fileName() : QString());
    }

    // ofFile reads the file itself: the digest of its bytes, or nothing at all
    // when there is no file to read, never the digest of nothing.
    void ofFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("volume.7z.001"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(kContent) == kContent.size() && file.flush());
        file.close();
        QCOMPARE(Md5Hash::ofFile(path), contentMd5());

        QFile empty(dir.filePath(QStringLiteral("empty")));
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        QCOMPARE(Md5Hash::ofFile(empty.fileName()), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));

        // Unreadable: missing, and a folder where a file was expected.
        QVERIFY(Md5Hash::ofFile(dir.filePath(QStringLiteral("missing"))).isEmpty());
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
        QVERIFY(Md5Hash::ofFile(dir.filePath(QStringLiteral("folder"))).isEmpty());
        QVERIFY(!Md5Hash::fileMatches(dir.filePath(QStringLiteral("missing")), contentMd5()));

        // Progress hears every byte; a cancel between two blocks gives no digest.
        qint64 heard = 0;
        QCOMPARE(Md5Hash::ofFile(path, nullptr, [&heard](qint64 bytes) { heard += bytes; }), contentMd5());
        QCOMPARE(heard, qint64(kContent.size()));
        const std::atomic_bool cancelled{true};
        QVERIFY(Md5Hash::ofFile(path, &cancelled).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestMd5Hash)
#include "tst_md5hash.moc"
