#include "platform/Md5Hash.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QtTest>

using namespace Orvane;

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
};

QTEST_GUILESS_MAIN(TestMd5Hash)
#include "tst_md5hash.moc"
