// The file downloader of NetQt and the file-writing side of its response, against the
// test server: probe, resume decision, naming, failures, retries and blocking use.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

#include "TestFiles.h"
#include "TestHttpServer.h"
#include "netqt/HttpClient.h"

using NetQt::CallbackKind;
using OrvaneTest::FaultPlan;
using OrvaneTest::RangeMode;

// Registers RangeMode with the meta-type system so it can serve as a data column in
// resumeDecision_data and be read back with QFETCH.
Q_DECLARE_METATYPE(OrvaneTest::RangeMode)

namespace {

// Length of the served resource; the final progress report of a complete download must be (kSize,
// kSize).
const qint64 kSize = 1000;

// Byte i is 'a' + i mod 26, so byte 26 is 'a' again; any prefix of it, such as left(400), is a
// valid partial file for the resume tests.
QByteArray resource()
{
    QByteArray bytes;
    for (int i = 0; i < kSize; ++i)
        bytes.append(char('a' + i % 26));
    return bytes;
}

// Everything a caller's callbacks were told, in order.
struct DownloadLog
{
    // Callbacks as text in arrival order, e.g. "name:<name>", "file finished:<path>", "file
    // error:<text>", "finished" or "error:<bytes>"; progress reports are kept apart in progress.
    QStringList events;
    QList<QPair<qint64, qint64>> progress;
    // Counters let a test check totals without parsing events.
    int finishedFiles = 0;
    int fileErrors = 0;
    int finished = 0;
};

// Subscribes every callback kind the tests look at, each writing into log, and returns the same
// request so the caller can chain saveToFile; the lambdas hold log by reference, so log must
// outlive the request's callbacks.
NetQt::HttpRequest &subscribeAll(NetQt::HttpRequest &request, DownloadLog &log)
{
    return request
        .subscribe(CallbackKind::DownloadFileProgress, NetQt::ProgressCallback([&log](qint64 done, qint64 total) {
                       log.progress << qMakePair(done, total);
                   }))
        .subscribe(CallbackKind::DownloadFileFinished, NetQt::StringCallback([&log](QString file) {
                       ++log.finishedFiles;
                       log.events << "file finished:" + file;
                   }))
        .subscribe(CallbackKind::DownloadFileError, NetQt::StringCallback([&log](QString message) {
                       ++log.fileErrors;
                       log.events << "file error:" + message;
                   }))
        .subscribe(CallbackKind::DownloadFileNameChanged,
                   NetQt::StringCallback([&log](QString name) { log.events << "name:" + name; }))
        .subscribe(CallbackKind::Finished, NetQt::VoidCallback([&log]() {
                       ++log.finished;
                       log.events << "finished";
                   }))
        .subscribe(CallbackKind::Error, NetQt::BytesCallback([&log](QByteArray e) { log.events << "error:" + e; }));
}

bool settled(const DownloadLog &log)
{
    // The download is over once Finished fired or an Error callback was recorded; a file error
    // alone does not count, since a Finished still follows it in the expected sequences.
    return log.finished > 0 || log.events.filter(QRegularExpression("^error:")).size() > 0;
}

} // namespace

// Each test serves a resource with a FaultPlan from m_server, downloads it into a fresh temporary
// folder and then compares the recorded callbacks, the file on disk and the Range headers the
// server saw.
class TestNetQtDownloader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void resumeDecision_data();
    void resumeDecision();
    void fileNameFromUrlOrServer_data();
    void fileNameFromUrlOrServer();
    void completeFileIsNotTransferred();
    void missingFolderIsNonWritable();
    void writeFailureIsNotFinished();
    void droppedTransfer_data();
    void droppedTransfer();
    void shiftedRangeStartsOver_data();
    void shiftedRangeStartsOver();
    void fileLargerThanADocumentIsResumed();
    void silentTransferFails_data();
    void silentTransferFails();
    void slowTransferIsNotCut();
    void emptyResourceCompletes();
    void blockingDownloadReportsBeforeReturn_data();
    void blockingDownloadReportsBeforeReturn();

private:
    using Configure = std::function<void(NetQt::HttpRequest &)>;
    void download(const QString &path, const QString &target, const Configure &configure = {});
    QStringList transferRanges(const QString &path) const;

    OrvaneTest::TestHttpServer m_server;
    DownloadLog m_log;
    // Recreated in init, so each test and each data row writes into an empty folder.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Working directory at start; fileNameFromUrlOrServer changes it and cleanup restores it.
    QString m_originalCurrent;
};

void TestNetQtDownloader::initTestCase()
{
    QVERIFY(m_server.start());
    m_originalCurrent = QDir::currentPath();
}

void TestNetQtDownloader::init()
{
    // Resetting deletes the previous temporary folder together with its files.
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    // Clears the server's request log so transferRanges and requestCount see only this test's
    // requests.
    m_server.clearRequests();
    m_log = DownloadLog();
}

void TestNetQtDownloader::cleanup()
{
    QDir::setCurrent(m_originalCurrent);
    // Responses of finished downloads are released by deleteLater.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Downloads path into target with every callback recorded in m_log, and waits until
// the callbacks tell that the download ended.
void TestNetQtDownloader::download(const QString &path, const QString &target, const Configure &configure)
{
    // The client and request live only in this call; configure runs after saveToFile(target), so a
    // saveToFile inside it is the last one set.
    NetQt::HttpClient client;
    NetQt::HttpRequest request = client.get(m_server.url(path));
    subscribeAll(request, m_log).saveToFile(target);
    if (configure)
        configure(request);
    // exec starts the request; the wait that follows pumps the event loop for up to 30 s until
    // settled holds.
    request.exec();
    // The caller checks settled(m_log): a download that never ends fails there.
    static_cast<void>(QTest::qWaitFor([this]() { return settled(m_log); }, 30000));
}

// The "Range" header of every GET to path, probes included ("" for none).
QStringList TestNetQtDownloader::transferRanges(const QString &path) const
{
    // A request without a Range header yields an empty string, so a probe shows as "" in the list.
    QStringList ranges;
    for (const auto &record : m_server.requestsFor(path))
        ranges << QString::fromLatin1(record.headers.value("range"));
    return ranges;
}

void TestNetQtDownloader::resumeDecision_data()
{
    // Each row gives the server's range mode, the file already on disk (null for none), whether
    // resuming is allowed, the Range of each GET in order (probe first) and a bound the first
    // progress value must exceed.
    QTest::addColumn<RangeMode>("ranges");
    QTest::addColumn<QByteArray>("existing");
    QTest::addColumn<bool>("resumeAllowed");
    QTest::addColumn<QStringList>("requestRanges");
    QTest::addColumn<qint64>("firstProgressAbove");
    const QByteArray partial = resource().left(400);
    const QByteArray longer = QByteArray(1200, 'z');
    // With no local file the probe is followed by a full transfer, neither carrying a Range.
    QTest::newRow("no local file") << RangeMode::Bytes << QByteArray() << true << QStringList{"", ""} << qint64(0);
    QTest::newRow("partial 400, resumed")
        << RangeMode::Bytes << partial << true << QStringList{"", "bytes=400-"} << qint64(400);
    QTest::newRow("partial 400, resume not allowed")
        << RangeMode::Bytes << partial << false << QStringList{"", ""} << qint64(0);
    // A file of 1200 bytes is longer than the 1000-byte resource and cannot be a prefix of it, so
    // it is emptied and fetched whole.
    QTest::newRow("1200 bytes, emptied") << RangeMode::Bytes << longer << true << QStringList{"", ""} << qint64(0);
    // Without Accept-Ranges in the probe no range is requested and the file is fetched from the
    // start.
    QTest::newRow("partial 400, no Accept-Ranges")
        << RangeMode::Absent << partial << true << QStringList{"", ""} << qint64(0);
    // "Accept-Ranges: none" still counts as range support; the server then answers the
    // range with the whole body, which must replace the partial file, not extend it.
    QTest::newRow("partial 400, Accept-Ranges none")
        << RangeMode::None << partial << true << QStringList{"", "bytes=400-"} << qint64(0);
}

void TestNetQtDownloader::resumeDecision()
{
    QFETCH(RangeMode, ranges);
    QFETCH(QByteArray, existing);
    QFETCH(bool, resumeAllowed);
    QFETCH(QStringList, requestRanges);
    QFETCH(qint64, firstProgressAbove);
    FaultPlan faultPlan;
    faultPlan.ranges = ranges;
    m_server.serveBytes("/pkg.zip", resource(), faultPlan);
    const QString target = m_dir->filePath("pkg.zip");
    // isNull tells the "no local file" row, a default QByteArray, apart from rows that write a
    // file.
    if (!existing.isNull())
        QVERIFY(writeFile(target, existing));
    download("/pkg.zip", target, [&](NetQt::HttpRequest &r) { r.saveToFile(target, resumeAllowed); });

    // Exactly one file result and one finished: no name change, error or retry shows up in
    // between.
    QCOMPARE(m_log.events, QStringList({"file finished:" + target, "finished"}));
    QCOMPARE(readFile(target), resource());
    QCOMPARE(transferRanges("/pkg.zip"), requestRanges);
    QVERIFY(!m_log.progress.isEmpty());
    // A resumed download counts the 400 bytes already on disk, so its first done value is above
    // 400; the other rows only need it above 0.
    QVERIFY2(m_log.progress.first().first > firstProgressAbove,
             qPrintable(QString::number(m_log.progress.first().first)));
    QCOMPARE(m_log.progress.last(), qMakePair(kSize, kSize));
}

void TestNetQtDownloader::fileNameFromUrlOrServer_data()
{
    // disposition is the Content-Disposition header sent (empty for none); folderTarget makes the
    // target the folder with a trailing slash instead of an empty string; expected is the file
    // name that must appear in the folder.
    QTest::addColumn<QByteArray>("disposition");
    QTest::addColumn<bool>("folderTarget");
    QTest::addColumn<QString>("expected");
    QTest::newRow("name from the URL") << QByteArray() << false << "pkg.zip";
    QTest::newRow("attachment name") << QByteArray("attachment; filename=x.7z") << false << "x.7z";
    // Quotes around the name are kept as part of it.
    QTest::newRow("quotes stay") << QByteArray("attachment; filename=\"x.7z\"") << false << "\"x.7z\"";
    // With another parameter after the name the header is not used and the name falls back to the
    // URL's last segment.
    QTest::newRow("more after the name") << QByteArray("attachment; filename=x.7z; size=3") << false << "pkg.zip";
    // Path parts are dropped and only the last segment kept, so nothing lands outside the folder.
    QTest::newRow("path escape") << QByteArray("attachment; filename=../../escape.bin") << false << "escape.bin";
    QTest::newRow("backslash escape") << QByteArray("attachment; filename=..\\..\\escape.bin") << false << "escape.bin";
    // ".." alone leaves no usable name, so the URL's name is used.
    QTest::newRow("only dots") << QByteArray("attachment; filename=..") << false << "pkg.zip";
    QTest::newRow("into a folder target") << QByteArray("attachment; filename=../x.7z") << true << "x.7z";
}

void TestNetQtDownloader::fileNameFromUrlOrServer()
{
    QFETCH(QByteArray, disposition);
    QFETCH(bool, folderTarget);
    QFETCH(QString, expected);
    FaultPlan faultPlan;
    faultPlan.contentDisposition = disposition;
    m_server.serveBytes("/files/pkg.zip", resource(), faultPlan);
    // Two levels deep, so a name escaping by ../../ would land in a/ or in the temporary root,
    // which the last two checks find empty.
    const QString folder = m_dir->filePath("a/b");
    QVERIFY(QDir().mkpath(folder));
    // With an empty target the file is written relative to the current directory, so that
    // directory is set to folder.
    QDir::setCurrent(folder);
    download("/files/pkg.zip", folderTarget ? folder + "/" : QString());

    // An empty target announces the bare name; a folder target announces the folder joined with
    // the name.
    const QString announced = folderTarget ? folder + "/" + expected : expected;
    QCOMPARE(m_log.events, QStringList({"name:" + announced, "file finished:" + announced, "finished"}));
    QCOMPARE(readFile(QDir(folder).filePath(expected)), resource());
    // The folder holds exactly the expected file and nothing written under a raw or escaped name.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList{expected});
    QCOMPARE(QDir(m_dir->filePath("a")).entryList(QDir::Files), QStringList());
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList());
}

void TestNetQtDownloader::completeFileIsNotTransferred()
{
    m_server.serveBytes("/pkg.zip", resource());
    const QString target = m_dir->filePath("pkg.zip");
    // The whole resource is already on disk before the download starts.
    QVERIFY(writeFile(target, resource()));
    // The modification time shows afterwards that the file was not rewritten.
    const QDateTime written = QFileInfo(target).lastModified();
    QStringList lengths;
    download("/pkg.zip", target, [&](NetQt::HttpRequest &r) {
        // Records the probe's headers; one Content-Length of 1000 shows a single probe whose
        // length matched the file.
        r.subscribe(CallbackKind::Head, NetQt::HeaderMapCallback([&](QMap<QString, QString> headers) {
                        lengths << headers.value("Content-Length");
                    }));
    });

    QVERIFY(settled(m_log));
    // The completion set comes from the downloader itself: no transfer follows the probe.
    QCOMPARE(m_log.events, QStringList({"file finished:" + target, "finished"}));
    QCOMPARE(m_log.progress, (QList<QPair<qint64, qint64>>{{kSize, kSize}}));
    QCOMPARE(lengths, QStringList{"1000"});
    // Only the probe reached the server.
    QCOMPARE(m_server.requestCount("/pkg.zip"), 1);
    QCOMPARE(readFile(target), resource());
    QCOMPARE(QFileInfo(target).lastModified(), written);
}

void TestNetQtDownloader::missingFolderIsNonWritable()
{
    m_server.serveBytes("/pkg.zip", resource());
    // The folder "missing" is never created, so the target cannot be opened; a file error naming
    // URL and target with "Non-Writable" comes first, and a finished still follows.
    const QString target = m_dir->filePath("missing/pkg.zip");
    download("/pkg.zip", target);

    QCOMPARE(m_log.events,
             QStringList({QStringLiteral("file error:Url: %1 %2 Non-Writable").arg(m_server.url("/pkg.zip"), target),
                          "finished"}));
    QVERIFY(!QFileInfo::exists(target));
}

void TestNetQtDownloader::writeFailureIsNotFinished()
{
    if (!QFileInfo::exists("/dev/full"))
        QSKIP("needs /dev/full, a file every write to fails");
    m_server.serveBytes("/pkg.zip", resource());
    // Every write to /dev/full fails for lack of space.
    download("/pkg.zip", "/dev/full");

    QVERIFY(settled(m_log));
    // At least one file error precedes the final finished.
    QVERIFY(m_log.events.size() >= 2);
    QCOMPARE(m_log.events.last(), QStringLiteral("finished"));
    const QString writeFailed =
        QStringLiteral("file error:Url: %1 /dev/full Write failed!").arg(m_server.url("/pkg.zip"));
    // Every event but the last must be the same write-failure line; how many there are is not
    // checked.
    QCOMPARE(m_log.events.mid(0, m_log.events.size() - 1),
             QStringList(QVector<QString>(m_log.events.size() - 1, writeFailed).toList()));
}

void TestNetQtDownloader::droppedTransfer_data()
{
    QTest::addColumn<int>("retryCount");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("transferRanges");
    QTest::addColumn<int>("fileErrors");
    // Every response is cut after 300 bytes; each retry probes again and continues the file.
    QTest::newRow("retried and continued")
        << 3 << resource() << QStringList{"", "bytes=300-", "bytes=600-", "bytes=900-"} << 0;
    // Without retries the 300 bytes received stay on disk and one file error is reported.
    QTest::newRow("no retries, partial file kept") << 0 << resource().left(300) << QStringList{""} << 1;
}

void TestNetQtDownloader::droppedTransfer()
{
    QFETCH(int, retryCount);
    QFETCH(QByteArray, content);
    QFETCH(QStringList, transferRanges);
    QFETCH(int, fileErrors);
    FaultPlan faultPlan;
    faultPlan.dropAfterBytes = 300;
    m_server.serveBytes("/drop.bin", resource(), faultPlan);
    const QString target = m_dir->filePath("drop.bin");
    download("/drop.bin", target, [&](NetQt::HttpRequest &r) { r.retryCount(retryCount); });

    QCOMPARE(m_log.fileErrors, fileErrors);
    // Each row ends with exactly one of file finished and file error.
    QCOMPARE(m_log.finishedFiles, 1 - fileErrors);
    QCOMPARE(readFile(target), content);
    // Probes carry no "Range"; only transfers that continue a file do. Qt may re-send a
    // request by itself when its connection closes, which repeats a range.
    QStringList ranges = this->transferRanges("/drop.bin");
    ranges.removeAll(QString());
    ranges.removeDuplicates();
    // The expected list gets the same treatment, so only the distinct non-empty ranges are
    // compared, e.g. bytes=300-, bytes=600-, bytes=900- for three retries.
    transferRanges.removeAll(QString());
    QCOMPARE(ranges, transferRanges);
    if (fileErrors > 0) {
        // Only the prefix is fixed; the reason after "error:" is left open.
        const QString message = m_log.events.filter("file error:").first();
        QVERIFY2(message.startsWith(
                     QStringLiteral("file error:Url: %1 file: %2 error: ").arg(m_server.url("/drop.bin"), target)),
                 qPrintable(message));
    }
}

void TestNetQtDownloader::shiftedRangeStartsOver_data()
{
    // shift moves the start of the server's Content-Range away from the requested 400, e.g. -100
    // makes it 300; contentRange, when set, is sent as an extra header.
    QTest::addColumn<qint64>("shift");
    QTest::addColumn<QByteArray>("contentRange");
    QTest::newRow("range starts before the file's end") << qint64(-100) << QByteArray();
    QTest::newRow("range starts after the file's end") << qint64(100) << QByteArray();
    // The right start, but of a resource whose length changed since the probe.
    QTest::newRow("resource of another length") << qint64(0) << QByteArray("bytes 400-1999/2000");
}

// A 206 whose Content-Range does not start where the partial file ends must never be
// appended: the partial file is dropped and the whole resource fetched without a range.
void TestNetQtDownloader::shiftedRangeStartsOver()
{
    QFETCH(qint64, shift);
    QFETCH(QByteArray, contentRange);
    FaultPlan faultPlan;
    faultPlan.rangeShift = shift;
    if (!contentRange.isEmpty())
        faultPlan.extraHeaders = {{"Content-Range", contentRange}};
    m_server.serveBytes("/pkg.zip", resource(), faultPlan);
    const QString target = m_dir->filePath("pkg.zip");
    // 400 bytes on disk, so the first transfer asks for bytes=400-.
    QVERIFY(writeFile(target, resource().left(400)));
    download("/pkg.zip", target);

    QCOMPARE(m_log.events, QStringList({"file finished:" + target, "finished"}));
    QCOMPARE(readFile(target), resource());
    // Probe, the ranged transfer that is refused, then two more requests without Range, the last
    // fetching the whole resource.
    QCOMPARE(transferRanges("/pkg.zip"), QStringList({"", "bytes=400-", "", ""}));
    QCOMPARE(m_log.progress.last(), qMakePair(kSize, kSize));
}

void TestNetQtDownloader::silentTransferFails_data()
{
    QTest::addColumn<int>("retryCount");
    // Each response sends 300 bytes and then nothing; every retry continues the file
    // and meets the same silence.
    QTest::newRow("no retries") << 0;
    QTest::newRow("two retries") << 2;
}

void TestNetQtDownloader::silentTransferFails()
{
    QFETCH(int, retryCount);
    FaultPlan faultPlan;
    // After 300 bytes the server stays silent for 30 s, far beyond the 1000 ms idle timeout set
    // below, so only that timeout can end each transfer.
    faultPlan.stallAfterBytes = 300;
    faultPlan.stallMs = 30000;
    m_server.serveBytes("/silent.bin", resource(), faultPlan);
    const QString target = m_dir->filePath("silent.bin");
    download("/silent.bin", target, [&](NetQt::HttpRequest &r) { r.retryCount(retryCount).idleTimeoutMs(1000); });

    QVERIFY(settled(m_log));
    QCOMPARE(m_log.finishedFiles, 0);
    // However many retries run, a single file error is reported.
    QCOMPARE(m_log.fileErrors, 1);
    QCOMPARE(m_log.events.filter("file error:"),
             QStringList(QStringLiteral("file error:Url: %1 file: %2 error: No data received for 1000 ms")
                             .arg(m_server.url("/silent.bin"), target)));
    // The download ends with the Error callback, not with finished.
    QVERIFY2(m_log.events.last().startsWith("error:"), qPrintable(m_log.events.join('|')));
    // The partial file is kept for a later download to continue.
    QVERIFY(readFile(target).size() >= 300);
    // Whatever is on disk must be a prefix of the resource.
    QVERIFY(resource().startsWith(readFile(target)));
    QStringList ranges = transferRanges("/silent.bin");
    ranges.removeAll(QString());
    // Each retry continues the file with a ranged transfer, so the non-empty ranges count the
    // retries; zero retries leave none.
    QCOMPARE(ranges.size(), retryCount);
}

// A download slower in total than the silence allowed, but never silent that long.
void TestNetQtDownloader::slowTransferIsNotCut()
{
    FaultPlan faultPlan;
    // At 400 bytes per second the 1000 bytes take about 2.5 s, longer in total than the 1000 ms
    // idle timeout, yet data keeps arriving.
    faultPlan.bytesPerSecond = 400;
    m_server.serveBytes("/slow.bin", resource(), faultPlan);
    const QString target = m_dir->filePath("slow.bin");
    QElapsedTimer clock;
    clock.start();
    download("/slow.bin", target, [&](NetQt::HttpRequest &r) { r.idleTimeoutMs(1000); });

    QCOMPARE(m_log.events, QStringList({"file finished:" + target, "finished"}));
    QCOMPARE(readFile(target), resource());
    // Over 2000 ms shows the pacing took effect and the download outlasted the idle timeout.
    QVERIFY2(clock.elapsed() > 2000, qPrintable(QString::number(clock.elapsed())));
}

void TestNetQtDownloader::emptyResourceCompletes()
{
    m_server.serveBytes("/empty.bin", QByteArray());
    const QString target = m_dir->filePath("empty.bin");
    download("/empty.bin", target);

    QCOMPARE(m_log.events, QStringList({"file finished:" + target, "finished"}));
    // A zero-byte resource still creates the file and reports it finished.
    QVERIFY(QFileInfo::exists(target));
    QCOMPARE(QFileInfo(target).size(), qint64(0));
}

void TestNetQtDownloader::blockingDownloadReportsBeforeReturn_data()
{
    // gets is the expected number of requests to path, or -1 for no check; firstEvent is the
    // prefix the first event must start with.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("existing");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("gets");
    QTest::addColumn<QString>("firstEvent");
    QTest::addColumn<int>("retryCount");
    const QByteArray partial = resource().left(400);
    // A fresh download and a partial one both take a probe and a transfer, two GETs.
    QTest::newRow("fresh") << "/pkg.zip" << QByteArray() << resource() << 2 << "file finished:" << 0;
    QTest::newRow("partial") << "/pkg.zip" << partial << resource() << 2 << "file finished:" << 0;
    // An already complete file needs only the probe.
    QTest::newRow("already complete") << "/pkg.zip" << resource() << resource() << 1 << "file finished:" << 0;
    // Each retry runs its own blocking probe and transfer inside the failed one's wait.
    QTest::newRow("dropped, retried") << "/drop.bin" << QByteArray() << resource() << -1 << "file finished:" << 3;
    // An error page is never written into the file, and a partial file stays as it was,
    // even when the error page announces ranges and a length shorter than the file.
    QTest::newRow("not found") << "/gone.zip" << partial << partial << 2 << "file error:" << 0;
}

void TestNetQtDownloader::blockingDownloadReportsBeforeReturn()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, existing);
    QFETCH(QByteArray, content);
    QFETCH(int, gets);
    QFETCH(QString, firstEvent);
    QFETCH(int, retryCount);
    // All three resources are served in every row; path picks the one downloaded.
    m_server.serveBytes("/pkg.zip", resource());
    FaultPlan drop;
    drop.dropAfterBytes = 300;
    m_server.serveBytes("/drop.bin", resource(), drop);
    FaultPlan gone;
    gone.forceStatus = 404;
    gone.extraHeaders = {{"Accept-Ranges", "bytes"}};
    m_server.serveBytes("/gone.zip", resource(), gone);
    const QString target = m_dir->filePath("target.zip");
    if (!existing.isNull())
        QVERIFY(writeFile(target, existing));
    NetQt::HttpClient client;
    NetQt::HttpRequest request = client.get(m_server.url(path));
    // blocking(true) makes exec return only after the download ended, so the events must be
    // recorded without pumping the event loop.
    subscribeAll(request, m_log).saveToFile(target).blocking(true).timeoutSeconds(20).retryCount(retryCount);
    QPointer<NetQt::HttpResponse> response = request.exec();

    // The response of a download is the downloader's, and it outlives exec().
    QVERIFY(response);
    QVERIFY(response->findChild<NetQt::HttpDownloader *>());
    // Exactly two events: one file result, then finished or an error.
    QCOMPARE(m_log.events.size(), 2);
    QVERIFY2(m_log.events.first().startsWith(firstEvent), qPrintable(m_log.events.first()));
    QVERIFY(m_log.events.last() == "finished" || m_log.events.last().startsWith("error:"));
    QCOMPARE(readFile(target), content);
    // The retried row has no fixed request count, so -1 skips the check.
    if (gets >= 0)
        QCOMPARE(m_server.requestCount(path), gets);
}

// Main with a QCoreApplication; the slot defined below is declared in the class and still runs.
QTEST_GUILESS_MAIN(TestNetQtDownloader)
// The probe reads only headers: a file far larger than any document an
// in-memory reply may hold still gets its decision, and is continued.
void TestNetQtDownloader::fileLargerThanADocumentIsResumed()
{
    // 12 MiB, far more than an in-memory document is meant to hold.
    QByteArray body(12 * 1024 * 1024, '\0');
    // Each 4096-byte block starts with its block number, wrapping at 256, so blocks differ and a
    // chunk written at the wrong offset changes the content.
    for (int i = 0; i < body.size(); i += 4096)
        body[i] = char(i / 4096);
    m_server.serveBytes("/big.7z", body);
    const QString target = m_dir->filePath("big.7z");
    // The first 1 MiB is already on disk.
    QVERIFY(writeFile(target, body.left(1024 * 1024)));
    download("/big.7z", target, [&](NetQt::HttpRequest &r) { r.saveToFile(target, true); });

    QCOMPARE(m_log.events, QStringList({"file finished:" + target, "finished"}));
    // bytes=1048576- is exactly the 1 MiB on disk: one probe, then one transfer continuing from
    // there.
    QCOMPARE(transferRanges("/big.7z"), QStringList({"", "bytes=1048576-"}));
    QVERIFY(readFile(target) == body);
}

#include "tst_netqt_downloader.moc"
