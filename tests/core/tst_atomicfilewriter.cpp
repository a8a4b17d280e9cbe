// The safe save when a step after the writes fails: the sync to the disk (a
// stand-in, as no disk fails it on demand) and the rename into place (a
// folder where the file should go). Each must be reported, leave what was at
// the path as it was and no temporary file beside it. The full disk is in
// tst_fulldisk.
#include "platform/AtomicFileWriter.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QTemporaryDir>
#include <QtTest>

using Orvane::AtomicFileWriter;

class TestAtomicFileWriter : public QObject
{
    Q_OBJECT

    static QByteArray bytesOf(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    void cleanup() { AtomicFileWriter::setSyncFunctionForTesting({}); }

    void failedStepKeepsWhatWasThere_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason");
        QTest::newRow("sync fails") << "sync"
                                    << "Input/output error";
        QTest::newRow("rename onto a folder") << "folder"
                                              << "Is a directory";
    }
    void failedStepKeepsWhatWasThere()
    {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath("configure.dll");
        const QByteArray old("the previous content\n");
        int syncs = 0;
        if (fault == "sync") {
            QVERIFY(AtomicFileWriter::write(target, old));
            AtomicFileWriter::setSyncFunctionForTesting([&syncs](QFileDevice &, QString *why) {
                ++syncs;
                *why = QStringLiteral("Input/output error");
                return false;
            });
        } else {
            QVERIFY(QDir().mkpath(target));
            QFile inside(target + "/kept.txt");
            QVERIFY(inside.open(QIODevice::WriteOnly) && inside.write(old) == old.size());
        }

        QString error;
        QVERIFY2(!AtomicFileWriter::write(target, QByteArray(64 * 1024, 'n'), &error),
                 "a failed save reported success");
        QVERIFY2(error.contains(reason), qPrintable(error));
        QVERIFY2(error.contains(target), qPrintable(error));
        if (fault == "sync") {
            QCOMPARE(syncs, 1);
            QCOMPARE(bytesOf(target), old);
        } else {
            QVERIFY(QFileInfo(target).isDir());
            QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"kept.txt"});
            QCOMPARE(bytesOf(target + "/kept.txt"), old);
        }
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{"configure.dll"});

        // The next save, with the fault gone, goes through.
        AtomicFileWriter::setSyncFunctionForTesting({});
        if (fault == "folder")
            QVERIFY(QDir(target).removeRecursively());
        QVERIFY2(AtomicFileWriter::write(target, "new", &error), qPrintable(error));
        QCOMPARE(bytesOf(target), QByteArray("new"));
    }
};

QTEST_GUILESS_MAIN(TestAtomicFileWriter)
#include "tst_atomicfilewriter.moc"
