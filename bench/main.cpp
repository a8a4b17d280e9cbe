// orvane-bench: downloads a list of files with the launcher's download engine,
// headless, and prints transfer time, verification time, throughput and peak
// memory as one "RESULT" line.
//
//   orvane-bench --base-url http://127.0.0.1:8080/ --manifest files.txt --out DIR --segments 4
//                [--limit RATE] [--continue]
//
// The manifest has one file per line: "<md5> <size> <path relative to the base URL>".

#include "BenchRunner.h"
#include "platform/Platform.h"

#include "downloader/DownloadTask.h"
#include "downloader/ResumeRecord.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>
#include <QUrl>

#include <cstdio>

namespace {

// Set from --verbose before the handler is installed, and read on every message.
bool g_verbose = false;

// Drops debug messages unless --verbose was given; every other message is formatted with Qt's
// message pattern and written to standard error.
void quietHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtDebugMsg && !g_verbose)
        return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

bool readManifest(const QString &path, const QUrl &base, const QString &outDir, QQueue<Orvane::DownloadTask> &tasks)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QStringList fields = in.readLine().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (fields.size() != 3)
            continue;
        Orvane::DownloadTask task;
        task.md5 = fields.at(0);
        // A size that is not a number reads as 0.
        task.fileSize = fields.at(1).toLongLong();
        task.url = base.resolved(QUrl(fields.at(2))).toString();
        task.filePath = QDir(outDir).filePath(fields.at(2));
        tasks.enqueue(task);
    }
    return !tasks.isEmpty();
}

// "1048576", "512K", "8M" -> bytes per second; -1 when unreadable.
qint64 parseRate(QString text)
{
    // Traces: "512k" becomes "512K", factor 1024, then 524288; "1.5M" gives 1572864; "0" gives 0
    // (no limit); "-5" or "fast" gives -1.
    text = text.trimmed().toUpper();
    qint64 factor = 1;
    if (text.endsWith(QLatin1Char('K')))
        factor = 1024;
    else if (text.endsWith(QLatin1Char('M')))
        factor = 1024 * 1024;
    if (factor > 1)
        text.chop(1);
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && value >= 0 ? qint64(value * double(factor)) : -1;
}

} // namespace

int main(int argc, char *argv[])
{
    // As the launcher does: the figures are the engine's as it ships.
    Orvane::Platform::keepFreedMemoryForReuse();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvane-bench"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Benchmark of the download engine"));
    parser.addHelpOption();
    const QCommandLineOption baseOption(QStringLiteral("base-url"), QStringLiteral("Base URL of the files."),
                                        QStringLiteral("url"));
    const QCommandLineOption manifestOption(
        QStringLiteral("manifest"), QStringLiteral("\"<md5> <size> <path>\" per line."), QStringLiteral("file"));
    const QCommandLineOption outOption(QStringLiteral("out"), QStringLiteral("Destination folder."),
                                       QStringLiteral("dir"));
    const QCommandLineOption segmentsOption(QStringLiteral("segments"), QStringLiteral("Connections per file."),
                                            QStringLiteral("n"), QStringLiteral("4"));
    const QCommandLineOption labelOption(QStringLiteral("label"), QStringLiteral("Name printed with the result."),
                                         QStringLiteral("text"), QStringLiteral("engine"));
    const QCommandLineOption readBufferOption(
        QStringLiteral("read-buffer"),
        QStringLiteral("Bytes the network layer buffers per connection (engine default if absent)."),
        QStringLiteral("bytes"));
    const QCommandLineOption queueOption(
        QStringLiteral("queue-limit"),
        QStringLiteral("Bytes the writer queues before reading pauses (engine default if absent)."),
        QStringLiteral("bytes"));
    const QCommandLineOption limitOption(
        QStringLiteral("limit"),
        QStringLiteral("Download speed limit in bytes per second (suffix K or M for KiB/MiB); 0 = none."),
        QStringLiteral("rate"), QStringLiteral("0"));
    const QCommandLineOption continueOption(
        QStringLiteral("continue"),
        QStringLiteral(
            "Continue the files already in --out where their resume records allow (default: start from nothing)."));
    const QCommandLineOption verboseOption(QStringLiteral("verbose"), QStringLiteral("Show the engine's debug log."));
    parser.addOptions({baseOption, manifestOption, outOption, segmentsOption, labelOption, readBufferOption,
                       queueOption, limitOption, continueOption, verboseOption});
    // Handles --help, and any unknown option, by printing and exiting before anything below runs.
    parser.process(app);

    g_verbose = parser.isSet(verboseOption);
    qInstallMessageHandler(quietHandler);

    QUrl base(parser.value(baseOption));
    if (!base.path().endsWith(QLatin1Char('/')))
        base.setPath(base.path() + QLatin1Char('/'));
    QQueue<Orvane::DownloadTask> tasks;
    // A missing --manifest gives an empty path, which fails to open, so this one message covers
    // all three options.
    if (!base.isValid() || parser.value(outOption).isEmpty() ||
        !readManifest(parser.value(manifestOption), base, parser.value(outOption), tasks)) {
        // Exit status 2 marks a usage error, set apart from 1 for a run that did not complete.
        std::fprintf(stderr, "orvane-bench: need --base-url, --out and a readable, non-empty --manifest\n");
        return 2;
    }

    if (!parser.isSet(continueOption)) {
        // A run measures a download from nothing: what an earlier run left is
        // removed, its resume records included.
        for (const Orvane::DownloadTask &task : qAsConst(tasks)) {
            QFile::remove(task.filePath);
            // Removing only the file would leave its resume record behind.
            Orvane::ResumeRecord::remove(task.filePath);
        }
    }
    // A missing, non-numeric, zero or negative --segments becomes one connection per file.
    BenchRunner runner(tasks, qMax(1, parser.value(segmentsOption).toInt()));
    // The buffer and queue settings reach the engine only when given, so the engine's defaults
    // stay otherwise; a non-numeric value reads as 0.
    if (parser.isSet(readBufferOption))
        runner.setReadBufferSize(parser.value(readBufferOption).toLongLong());
    if (parser.isSet(queueOption))
        runner.setQueueLimit(parser.value(queueOption).toLongLong());
    // The default "0" parses to 0, which is passed on as no limit.
    const qint64 limit = parseRate(parser.value(limitOption));
    if (limit < 0) {
        std::fprintf(stderr, "orvane-bench: --limit takes bytes per second, optionally with K or M\n");
        return 2;
    }
    runner.setSpeedLimit(limit);
    // Blocks until the engine finishes or gives up.
    const BenchRunner::Result r = runner.run();
    // The RESULT line is still printed after a failure, with complete=0.
    if (!r.failure.isEmpty())
        std::fprintf(stderr, "orvane-bench: the engine gave up: %s\n", qPrintable(r.failure));
    // Throughput uses decimal megabytes (1e6 bytes), while peak memory is in MiB.
    const double mb = r.bytes / 1e6;
    std::printf("RESULT label=%s files=%d bytes=%lld segments=%d transfer_s=%.3f verify_s=%.3f total_s=%.3f "
                "transfer_MBps=%.1f total_MBps=%.1f peak_rss_MiB=%.1f requeued=%d complete=%d fetched_bytes=%lld",
                qPrintable(parser.value(labelOption)), r.files, static_cast<long long>(r.bytes),
                parser.value(segmentsOption).toInt(), r.transferSeconds, r.verifySeconds, r.totalSeconds,
                mb / r.transferSeconds, mb / r.totalSeconds, r.peakRssMiB, r.requeued, r.complete ? 1 : 0,
                static_cast<long long>(r.fetchedBytes));
    if (limit > 0) {
        // The achieved rate over the transfer, against the limit asked for.
        const double achieved = r.bytes / r.transferSeconds;
        std::printf(" limit_Bps=%lld achieved_Bps=%.0f achieved_of_limit=%.3f", static_cast<long long>(limit), achieved,
                    achieved / double(limit));
    }
    std::printf("\n");
    // 0 for a complete download and 1 otherwise, including when the engine gave up.
    return r.complete ? 0 : 1;
}
