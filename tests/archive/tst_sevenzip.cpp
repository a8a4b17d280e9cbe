// The archive module against the real 7-Zip beside the launcher (build/bin/7z).
#include "TestFiles.h"
#include "archive/SevenZipCommand.h"
#include "archive/SevenZipExtractor.h"
#include "archive/SevenZipListing.h"
#include "archive/SevenZipProgressParser.h"
#include "presentation/ProgressPresentation.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace Orvane;

namespace {

// The tests that run an archiver use this binary from the build's bin folder. initTestCase stops
// the whole run when the file is not there.
QString archiver()
{
    return SevenZipCommand::programPath(QStringLiteral(ORVANE_BIN_DIR));
}

// Packs `sourceDir`'s content with the real archiver; extra switches such as a password.
bool pack(const QString &archive, const QString &sourceDir, const QStringList &extra = {})
{
    // The archive is made from the working directory's content, so its item paths start below
    // sourceDir, as Data/world.dat and not src/Data/world.dat.
    QProcess process;
    process.setWorkingDirectory(sourceDir);
    // "a" adds to a 7z archive at -mx=1, the fastest level. Extra switches go after the "."
    // source, for example -psecret -mhe=on or -m0=PPMd -v4m.
    process.start(archiver(), QStringList{QStringLiteral("a"), QStringLiteral("-t7z"), QStringLiteral("-mx=1"), archive,
                                          QStringLiteral(".")} +
                                  extra);
    // A run that does not end within 60 s, ends abnormally or exits with any nonzero code makes
    // pack return false.
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

// Qt Test runs the private slots in declaration order. A slot with a matching _data slot runs once
// per row.
class TestSevenZip : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(QFileInfo(archiver()).isFile(), qPrintable(archiver())); }

    void commandLine()
    {
        // By default -bsp1 is appended, which sends progress to standard output. Each path stays
        // one list element, and -o is joined to the output folder with its blank and no quotes.
        const QStringList withProgress = SevenZipCommand::extractArguments(QStringLiteral("/d/temp/Veyrun.7z.001"),
                                                                           QStringLiteral("/d/my games/Tessel"));
        QCOMPARE(withProgress, (QStringList{"x", "/d/temp/Veyrun.7z.001", "-o/d/my games/Tessel", "-y", "-bsp1"}));
        // Progress::Silent gives the same arguments without -bsp1.
        const QStringList silent = SevenZipCommand::extractArguments(QStringLiteral("/a.7z"), QStringLiteral("/out"),
                                                                     SevenZipCommand::Progress::Silent);
        QCOMPARE(silent, (QStringList{"x", "/a.7z", "-o/out", "-y"}));
        // Only the file name is checked, so the test holds for any folder given.
        QCOMPARE(QFileInfo(SevenZipCommand::programPath(QStringLiteral("/opt/launcher"))).fileName(),
                 QStringLiteral("7z"));
    }

    // Each chunk is fed in order, and each expected value is what that feed returns, -1 when it
    // brings no new percentage. The rows show that a percentage needs a blank before its digits:
    // "100% 3" at the very start and "\b\b\b\b5%" give -1, while "  37% ..." gives 37.
    void parser_data()
    {
        QTest::addColumn<QByteArrayList>("chunks");
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("blank, digits, percent, file") << QByteArrayList{"  37% 2 - Data/world.dat"} << QList<int>{37};
        QTest::newRow("digits at the very start") << QByteArrayList{"100% 3"} << QList<int>{-1};
        QTest::newRow("two percentages: the first") << QByteArrayList{" 12% a\b\b\b\b 48% b"} << QList<int>{12};
        QTest::newRow("backspace before digits") << QByteArrayList{"\b\b\b\b5%"} << QList<int>{-1};
        QTest::newRow("no percentage") << QByteArrayList{"Extracting archive: x.7z\n"} << QList<int>{-1};
        // 7-Zip erases its last percentage with backspaces and blanks before writing the next.
        // Each new value still has a blank before its digits, so the three chunks give 0, 32 and
        // 100.
        QTest::newRow("real -bsp1 output")
            << QByteArrayList{"  0%", "\b\b\b\b    \b\b\b\b 32% 2 - file", "\b\b\b\b\b\b\b\b\b\b\b\b\b 100%\b\b\b\b"}
            << QList<int>{0, 32, 100};
        // The parser keeps an unfinished number across feeds. " 4" gives -1 and "5% f" completes
        // 45.
        QTest::newRow("split inside the digits") << QByteArrayList{" 4", "5% f"} << QList<int>{-1, 45};
        QTest::newRow("split before the percent sign") << QByteArrayList{" 45", "% f"} << QList<int>{-1, 45};
        QTest::newRow("split after the blank") << QByteArrayList{"a ", "99%"} << QList<int>{-1, 99};
        QTest::newRow("a percentage is counted once") << QByteArrayList{" 7%", " done"} << QList<int>{7, -1};
    }

    void parser()
    {
        QFETCH(QByteArrayList, chunks);
        QFETCH(QList<int>, expected);
        // One parser serves all chunks of a row, since the split rows depend on state carried
        // between feeds.
        SevenZipProgressParser parser;
        QList<int> got;
        for (const QByteArray &chunk : chunks)
            got << parser.feed(chunk);
        QCOMPARE(got, expected);
    }

    // Paths with blanks and Chinese letters reach the archiver as they are.
    void extractsWithProgress()
    {
        // QTemporaryDir replaces XXXXXX. The folder name has a blank and Chinese letters on
        // purpose.
        QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/sz 游戏 XXXXXX"));
        const QByteArray data = pattern(3 * 1024 * 1024, 7);
        QVERIFY(writeFile(dir.filePath(QStringLiteral("src/Data/world.dat")), data));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("src/说明 notes.txt")), "hello"));
        const QString archive = dir.filePath(QStringLiteral("包 game.7z"));
        // Both the archive name and the source folder hold non-Latin letters and blanks.
        QVERIFY(pack(archive, dir.filePath(QStringLiteral("src"))));

        SevenZipExtractor extractor;
        // The spies are connected before start, so no signal emitted during the run is missed.
        QSignalSpy progress(&extractor, &SevenZipExtractor::progress);
        QSignalSpy finished(&extractor, &SevenZipExtractor::finished);
        QSignalSpy failed(&extractor, &SevenZipExtractor::failed);
        const QString out = dir.filePath(QStringLiteral("安装 目录/Tessel"));
        // The output folder does not exist yet. The test shows the archiver creates the whole "安装
        // 目录/Tessel" path.
        QVERIFY(extractor.start(archiver(), SevenZipCommand::extractArguments(archive, out)));
        // QTRY_COMPARE_WITH_TIMEOUT spins the event loop for up to 60 s, which is what lets the
        // extractor's signals arrive.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
        QCOMPARE(failed.count(), 0);
        QVERIFY(!progress.isEmpty());
        // Every progress signal must carry a value from 0 to 100.
        for (const auto &args : qAsConst(progress))
            QVERIFY(args.at(0).toInt() >= 0 && args.at(0).toInt() <= 100);
        QFile world(out + QStringLiteral("/Data/world.dat"));
        QVERIFY(world.open(QIODevice::ReadOnly));
        // The extracted file must match the packed 3 MiB byte for byte.
        QCOMPARE(world.readAll(), data);
        QVERIFY(QFile::exists(out + QStringLiteral("/说明 notes.txt")));
    }

    // PPMd unpacks slowly (seconds for a few MB that do not compress): the
    // window hears percentages all along, not only at the end, and shows each
    // with a time left measured from their rate.
    void ppmdArchiveShowsProgressThroughout()
    {
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.filePath(QStringLiteral("src/Data/world.dat")), pattern(16 * 1024 * 1024, 7)));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("src/Veyrun.exe")), "game"));
        const QString archive = dir.filePath(QStringLiteral("game.7z"));
        // PPMd is slow to unpack. -v4m splits the archive into 4 MB volumes named game.7z.001,
        // game.7z.002 and so on, which is why the start below names the .001 file.
        QVERIFY(
            pack(archive, dir.filePath(QStringLiteral("src")), {QStringLiteral("-m0=PPMd"), QStringLiteral("-v4m")}));

        SevenZipExtractor extractor;
        ProgressPresentation presentation;
        QElapsedTimer clock;
        clock.start();
        // The presentation's start is stamped at the clock's first reading, so later readings on
        // the same clock give the rate behind the time left.
        presentation.extractStarted(clock.elapsed());
        QList<ProgressPresentation::ExtractView> views;
        connect(&extractor, &SevenZipExtractor::progress, this,
                [&](int percent) { views << presentation.extractUpdate(percent, clock.elapsed()); });
        QSignalSpy finished(&extractor, &SevenZipExtractor::finished);
        QVERIFY(extractor.start(archiver(), SevenZipCommand::extractArguments(archive + QStringLiteral(".001"),
                                                                              dir.filePath(QStringLiteral("out")))));
        // A longer timeout than elsewhere, for PPMd's slow unpacking.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 100000);
        const qint64 took = clock.elapsed();

        // A set holds each percentage strictly between 0 and 100 once. Five or more distinct
        // values show progress came along the way, not only at the end.
        QSet<int> between;
        bool timeLeftShown = false;
        for (const ProgressPresentation::ExtractView &view : qAsConst(views)) {
            QVERIFY(view.percent >= 0 && view.percent <= 100);
            QVERIFY2(view.storeText.endsWith(QStringLiteral("... %1%").arg(view.percent)), qPrintable(view.storeText));
            if (view.percent > 0 && view.percent < 100)
                between << view.percent;
            // Any remaining-time text other than 未知, shown before 90%, counts as a real estimate.
            if (view.percent < 90 && view.remainText != QStringLiteral("未知"))
                timeLeftShown = true;
        }
        qDebug() << "unpacking took" << took << "ms," << views.size() << "percentages," << between.size()
                 << "between 0 and 100";
        QVERIFY2(between.size() >= 5, qPrintable(QString::number(between.size())));
        QVERIFY(timeLeftShown);
        // 16 * 1024 * 1024 = 16777216 bytes must come out across all volumes.
        QCOMPARE(QFileInfo(dir.filePath(QStringLiteral("out/Data/world.dat"))).size(), qint64(16 * 1024 * 1024));
    }

    // The listing of a real archive (items, blocks, packed sizes), and an
    // extraction of only the files a list names, into a folder whose other
    // files stay as they are.
    void listsAndExtractsListedFiles()
    {
        QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/sz list XXXXXX"));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("src/Data/world.dat")), pattern(300000, 7)));
        QVERIFY(writeFile(dir.filePath(QStringLiteral("src/说明 notes.txt")), "hello"));
        // The empty file checks the block value of an item with no data.
        QVERIFY(writeFile(dir.filePath(QStringLiteral("src/empty.txt")), QByteArray()));
        const QString archive = dir.filePath(QStringLiteral("game.7z"));
        QVERIFY(pack(archive, dir.filePath(QStringLiteral("src"))));

        QProcess lister;
        lister.start(archiver(), SevenZipCommand::listArguments(archive));
        QVERIFY(lister.waitForFinished(60000));
        QCOMPARE(lister.exitCode(), 0);
        // parse gives a value that tests false when the text is not a listing, as the check at 372
        // shows.
        const auto items = SevenZipListing::parse(lister.readAllStandardOutput());
        QVERIFY(items);
        QMap<QString, ArchiveItem> byPath;
        for (const ArchiveItem &item : *items)
            byPath.insert(item.path, item);
        // QMap keys come out sorted, and the folder Data is an item of its own. "Data" sorts
        // before "empty.txt" because uppercase comes first.
        QCOMPARE(byPath.keys(), (QStringList{"Data", "Data/world.dat", "empty.txt", "说明 notes.txt"}));
        QVERIFY(byPath.value("Data").isFolder);
        QCOMPARE(byPath.value("Data/world.dat").size, qint64(300000));
        // An empty file belongs to no block and gets -1.
        QCOMPARE(byPath.value("empty.txt").block, -1);
        // One solid block; its packed size comes with its first item.
        QCOMPARE(byPath.value("Data/world.dat").block, 0);
        QCOMPARE(byPath.value("说明 notes.txt").block, 0);
        qint64 packed = 0;
        // An item without a packed size of its own may carry a negative value, so it is clamped to
        // 0. The sum must exceed world.dat's 300000 bytes and stay below the archive file, which
        // also holds headers.
        for (const ArchiveItem &item : *items)
            packed += qMax<qint64>(0, item.packedSize);
        QVERIFY(packed > 300000 && packed < QFileInfo(archive).size());

        QVERIFY(!SevenZipListing::parse("Open ERROR: Cannot open the file as [7z] archive\n"));

        const QString out = dir.filePath(QStringLiteral("out"));
        // A file already in the target that is not on the list must keep its content.
        QVERIFY(writeFile(out + QStringLiteral("/Data/world.dat"), "stays as it is"));
        const QString list = dir.filePath(QStringLiteral("list.txt"));
        // The list holds one UTF-8 name per line.
        QVERIFY(writeFile(list, QStringLiteral("说明 notes.txt\n").toUtf8()));
        SevenZipExtractor extractor;
        QSignalSpy finished(&extractor, &SevenZipExtractor::finished);
        // Only the listed file is written: world.dat keeps "stays as it is" and empty.txt is never
        // created.
        QVERIFY(extractor.start(archiver(), SevenZipCommand::extractListedArguments(archive, out, list)));
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 60000);
        QFile notes(out + QStringLiteral("/说明 notes.txt"));
        QVERIFY(notes.open(QIODevice::ReadOnly));
        QCOMPARE(notes.readAll(), QByteArray("hello"));
        QFile world(out + QStringLiteral("/Data/world.dat"));
        QVERIFY(world.open(QIODevice::ReadOnly));
        QCOMPARE(world.readAll(), QByteArray("stays as it is"));
        QVERIFY(!QFile::exists(out + QStringLiteral("/empty.txt")));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("damaged archive") << "damaged";
        QTest::newRow("not an archive") << "text";
        QTest::newRow("missing archive") << "missing";
        // Without a closed standard input the archiver would wait for a password forever.
        QTest::newRow("encrypted archive") << "encrypted";
    }

    void failures()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        // Every kind gets a source file. The "missing" kind never creates a.7z.
        QVERIFY(writeFile(dir.filePath(QStringLiteral("src/a.bin")), pattern(200000, 7)));
        const QString archive = dir.filePath(QStringLiteral("a.7z"));
        if (kind == QLatin1String("damaged")) {
            QVERIFY(pack(archive, dir.filePath(QStringLiteral("src"))));
            QFile file(archive);
            QVERIFY(file.open(QIODevice::ReadWrite));
            file.seek(file.size() / 2);
            // 4096 bytes of 0x55 overwrite the middle of the archive, and the file keeps its size.
            file.write(QByteArray(4096, '\x55'));
        } else if (kind == QLatin1String("text")) {
            QVERIFY(writeFile(archive, "not an archive"));
        } else if (kind == QLatin1String("encrypted")) {
            // -mhe=on also encrypts the headers, so even opening the archive asks for the
            // password.
            QVERIFY(pack(archive, dir.filePath(QStringLiteral("src")),
                         {QStringLiteral("-psecret"), QStringLiteral("-mhe=on")}));
        }

        SevenZipExtractor extractor;
        QSignalSpy finished(&extractor, &SevenZipExtractor::finished);
        QSignalSpy failed(&extractor, &SevenZipExtractor::failed);
        // start succeeds in every row because the archiver itself runs. Each failure comes later,
        // as exactly one failed() and no finished().
        QVERIFY(extractor.start(archiver(), SevenZipCommand::extractArguments(archive, dir.filePath("out"))));
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 60000);
        QCOMPARE(finished.count(), 0);
        // failed() carries the exit code first and the reason text second.
        QVERIFY(failed.at(0).at(0).toInt() != 0);
        QVERIFY2(!failed.at(0).at(1).toString().isEmpty(), "a failure says why");
    }

    void missingArchiver()
    {
        QTemporaryDir dir;
        SevenZipExtractor extractor;
        QSignalSpy failed(&extractor, &SevenZipExtractor::failed);
        const QString program = SevenZipCommand::programPath(dir.path());
        // With no program file, start returns false at once and errorString names the path.
        QVERIFY(!extractor.start(program, SevenZipCommand::extractArguments(dir.filePath("a.7z"), dir.path())));
        QVERIFY(extractor.errorString().contains(program));
        QVERIFY(!extractor.isRunning());
        // Events are processed so a queued failed() would arrive before the count. None does, so
        // the caller must check start's result.
        QCoreApplication::processEvents();
        QCOMPARE(failed.count(), 0);
    }

    // A file that exists but cannot be run ends the run through failed().
    void archiverCannotStart()
    {
        QTemporaryDir dir;
        const QString program = SevenZipCommand::programPath(dir.path());
        // The file exists but holds text. start returns true, and the failure arrives later
        // through failed().
        QVERIFY(writeFile(program, "not a program"));
        SevenZipExtractor extractor;
        QSignalSpy failed(&extractor, &SevenZipExtractor::failed);
        QVERIFY(extractor.start(program, SevenZipCommand::extractArguments(dir.filePath("a.7z"), dir.path())));
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 30000);
        // An exit code of -1 marks a run whose program never started.
        QCOMPARE(failed.at(0).at(0).toInt(), -1);
    }
};

// QTEST_GUILESS_MAIN makes a QCoreApplication only. The .moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestSevenZip)
#include "tst_sevenzip.moc"
