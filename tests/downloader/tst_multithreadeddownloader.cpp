// The download engine's transfers: ranges and connections, dropped and
// stalled connections, wrong files, probes, lying servers, a full disk and the
// speed limit.
#include "EngineFixture.h"

class TestMultithreadedDownloader : public EngineFixture
{
    Q_OBJECT

private slots:
    // Equal ranges, the last one ending at the length; a file shorter than the
    // segment count gets fewer segments. The bytes received add up to the file.
    void equalRangesCoverTheFile_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("segments");
        QTest::addColumn<QList<QByteArray>>("ranges");
        QTest::newRow("1000 bytes in 3") << 1000 << 3
                                         << QList<QByteArray>{"bytes=0-332", "bytes=333-665", "bytes=666-1000"};
        QTest::newRow("2 bytes, 4 segments asked") << 2 << 4 << QList<QByteArray>{"bytes=0-0", "bytes=1-2"};
    }
    void equalRangesCoverTheFile()
    {
        QFETCH(int, size);
        QFETCH(int, segments);
        QFETCH(QList<QByteArray>, ranges);
        const QByteArray body = pattern(size);
        m_server.serveBytes("/ranges.bin", body);
        m_downloader->setThreadCount(segments);
        DownloadTask task = taskFor("/ranges.bin", body);
        QSignalSpy finished(m_downloader.get(), &MultithreadedDownloader::downloadFinished);

        addTasks({task}, 0, body.size());
        QVERIFY(finished.wait(20000));

        QList<QByteArray> requested = rangesOf(m_server.requestsFor("/ranges.bin"));
        std::sort(requested.begin(), requested.end());
        QCOMPARE(requested, ranges);
        QCOMPARE(m_downloader->doneBytes(), qint64(size));
        QCOMPARE(readFile(task.filePath), body);
        QCOMPARE(m_downloader->state(), AbstractMission::Stopped);
    }

    // A writer that is always behind holds the missions back (they stop
    // reading and are woken when it has caught up) without losing a byte, also
    // of replies that complete while they wait.
    void slowWriterHoldsMissionsBack()
    {
        const QByteArray body = pattern(3 * 1024 * 1024 + 17, 7);
        m_server.serveBytes("/held.bin", body);
        m_downloader->writer()->setQueueLimit(1);
        DownloadTask task = taskFor("/held.bin", body);
        QSignalSpy finished(m_downloader.get(), &MultithreadedDownloader::downloadFinished);

        // With a limit of one byte nearly every read finds the queue full and
        // waits for the writer to wake it (how often depends on the scheduler).
        addTasks({task}, 0, body.size());
        QVERIFY(finished.wait(30000));
        QCOMPARE(readFile(task.filePath), body);
    }

    // Without "Accept-Ranges: bytes" exactly, one mission fetches the whole
    // file and the download cannot be paused.
    void noRangeSupportMeansOneMission_data()
    {
        QTest::addColumn<RangeMode>("mode");
        QTest::newRow("header absent") << RangeMode::Absent;
        QTest::newRow("none") << RangeMode::None;
        QTest::newRow("capital Bytes") << RangeMode::CapitalBytes;
    }
    void noRangeSupportMeansOneMission()
    {
        QFETCH(RangeMode, mode);
        const QByteArray body = pattern(200000);
        FaultPlan faults;
        faults.ranges = mode;
        faults.stallAfterBytes = 1000;
        faults.stallMs = 1500;
        m_server.serveBytes("/norange.bin", body, faults);
        DownloadTask task = taskFor("/norange.bin", body);
        QSignalSpy finished(m_downloader.get(), &MultithreadedDownloader::downloadFinished);
        LogRecorder log;

        addTasks({task}, 0, body.size());
        QCOMPARE(m_downloader->missions().size(), 1);
        QCOMPARE(m_downloader->pause(), NotAvailable);
        QVERIFY(log.contains(": Pause is not available"));
        QCOMPARE(m_downloader->state(), AbstractMission::Running);
        QVERIFY(finished.wait(20000));

        QCOMPARE(rangesOf(m_server.requestsFor("/norange.bin")), QList<QByteArray>{QByteArray()});
        QCOMPARE(readFile(task.filePath), body);
    }

    // Every request of a task carries "v" = its MD5, replacing any query of
    // the URL, and asks for the body as stored (a compressed one would not
    // have the probed length, and Qt would inflate it without a bound).
    void versionQueryReplacesQuery()
    {
        const QByteArray body = pattern(3000);
        m_server.serveBytes("/query.bin", body);
        DownloadTask task = taskFor("/query.bin", body);
        task.url += "?token=abc&v=old";
        QSignalSpy finished(m_downloader.get(), &MultithreadedDownloader::downloadFinished);

        addTasks({task}, 0, body.size());
        QVERIFY(finished.wait(20000));
        const auto requests = m_server.requestsFor("/query.bin");
        QCOMPARE(requests.size(), 4); // HEAD and three ranges
        for (const auto &request : requests) {
            QCOMPARE(request.query, "v=" + task.md5.toLatin1());
            QCOMPARE(request.headers.value("accept-encoding"), QByteArray("identity"));
        }
    }

    // A connection that keeps dropping without delivering anything is retried
    // a few times, then the download pauses and the user is told; resuming
    // continues each range from its position and ends with the right file.
    void droppedConnectionResumes()
    {
        DialogRecorder dialogs;
        const QByteArray body = pattern(3 * 1024 * 1024, 5);
        FaultPlan drop;
        drop.dropAfterBytes = 256 * 1024;
        m_server.serveBytes("/drop.bin", body, drop);
        DownloadTask task = taskFor("/drop.bin", body);
        QSignalSpy finished(m_downloader.get(), &MultithreadedDownloader::downloadFinished);

        addTasks({task}, 0, body.size());
        QTRY_VERIFY_WITH_TIMEOUT(allMissionsReached(256 * 1024), 20000);
        FaultPlan dropAtOnce;
        dropAtOnce.dropAfterBytes = 0;
        m_server.setFault("/drop.bin", dropAtOnce);
        QTRY_COMPARE_WITH_TIMEOUT(m_downloader->state(), AbstractMission::Paused, 20000);
        QCOMPARE(dialogs.count(kRemoteClosedText), 1);
        QCOMPARE(dialogs.messages().first().title, QStringLiteral("警告"));
        QHash<qint64, qint64> reached; // range start -> position reached
        for (const DownloadMission *mission : m_downloader->missions())
            reached.insert(mission->startPos(), mission->startPos() + mission->bytesReceived());

        const int before = m_server.requestsFor("/drop.bin").size();
        m_server.setFault("/drop.bin", FaultPlan());
        QCOMPARE(m_downloader->start(), Success);
        QVERIFY(finished.wait(20000));

        const auto requests = m_server.requestsFor("/drop.bin").mid(before);
        QVERIFY(!requests.isEmpty());
        for (const QByteArray &range : rangesOf(requests))
            QVERIFY2(reached.values().contains(rangeStart(range)), range.constData());
        QCOMPARE(md5Of(readFile(task.filePath)), task.md5.toLower());
    }

    void stalledRangeIsReplaced()
    {
        const QByteArray body = pattern(512 * 1024, 9);
        FaultPlan stall;
        stall.stallAfterBytes = 64 * 1024;
        stall.stallMs = 5000;
        m_server.serveBytes("/stall.bin", body, stall);
        m_downloader->setThreadCount(2);
        m_downloader->setInactivityTimeout(400);
        DownloadTask task = taskFor("/stall.bin", body);
        QSignalSpy finished(m_downloader.get(), &MultithreadedDownloader::downloadFinished);

        addTasks({task}, 0, body.size());
        QVERIFY(finished.wait(60000));
        QVERIFY(m_server.requestsFor("/stall.bin").size() > 3);
        QCOMPARE(md5Of(readFile(task.filePath)), task.md5.toLower());
    }

    // The player's click after the download gave up on a silent CDN is a
    // fresh start: one connection dropped right after it is retried, not
    // answered with a second warning and a download paused for good.
    void resumeAfterGivingUpHasItsRetriesAgain()
    {
        const QByteArray body = pattern(256 * 1024, 11);
        FaultPlan silent;
        silent.stallAfterBytes = 0;
        silent.stallMs = 3000;
        m_server.serveBytes("/silent.bin", body, silent);
        m_downloader->setThreadCount(1);
        m_downloader->setInactivityTimeout(300);
        const DownloadTask task = taskFor("/silent.bin", body);
        DialogRecorder dialogs;
        QSignalSpy failed(m_downloader.get(), &MultithreadedDownloader::failed);
        QSignalSpy finished(m_downloader.get(), &MultithreadedDownloader::downloadFinished);

        addTasks({task}, 0, body.size());
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 30000);
        QCOMPARE(m_downloader->state(), AbstractMission::Paused);
        const int silentRequests = m_server.requestsFor("/silent.bin").size();

        // The CDN recovers, but drops the first connection before any byte.
        FaultPlan dropOnce;
        dropOnce.dropAfterBytes = 0;
        dropOnce.dropTimes = 1;
        m_server.serveBytes("/silent.bin", body, dropOnce);
        QCOMPARE(m_downloader->start(), Success);
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() + failed.count() > 1, 30000);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(dialogs.messages().size(), 1);
        QVERIFY(m_server.requestsFor("/silent.bin").size() >= silentRequests + 2);
        QCOMPARE(readFile(task.filePath), body);
    }

    // A wrong file goes to the back of the queue: its bytes are taken off the
    // done count and it is fetched again after the rest; the download ends
    // only when every file has passed its check.
    void wrongFileIsQueuedAgain()
    {
        const QByteArray first = pattern(300000, 1);
        const QByteArray second = pattern(200000, 2);
        FaultPlan corrupt;
        corrupt.corruptOnce = true;
        m_server.serveBytes("/first.bin", first, corrupt);
        m_server.serveBytes("/second.bin", second);
        const DownloadTask a = taskFor("/first.bin", first);
        const DownloadTask b = taskFor("/second.bin", second);
        QSignalSpy finished(m_downloader.get(), &MultithreadedDownloader::downloadFinished);
        QList<qint64> doneWhenRequeued;
        connect(m_downloader.get(), &MultithreadedDownloader::downloadProgress, this, [&] {
            const auto queue = m_downloader->taskQueue();
            if (doneWhenRequeued.isEmpty() && !queue.isEmpty() && queue.last().filePath == a.filePath)
                doneWhenRequeued.append(m_downloader->doneBytes());
        });

        addTasks({a, b}, 0, first.size() + second.size());
        QVERIFY(finished.wait(30000));

        // Counted without the rejected file: nothing, or the second file if it was already done.
        QCOMPARE(doneWhenRequeued.size(), 1);
        QVERIFY2(doneWhenRequeued.first() == 0 || doneWhenRequeued.first() == second.size(),
                 qPrintable(QString::number(doneWhenRequeued.first())));
        QCOMPARE(m_downloader->doneBytes(), qint64(first.size() + second.size()));
        QStringList order;
        for (const auto &request : m_server.requests()) {
            if (request.method == "HEAD")
                order.append(QString::fromLatin1(request.path));
        }
        QCOMPARE(order, (QStringList{"/first.bin", "/second.bin", "/first.bin"}));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(readFile(a.filePath), first);
        QCOMPARE(readFile(b.filePath), second);
    }

    // The last file fails its check after the queue has run empty: it is
    // fetched again before the download is reported finished.
    void lastFileRejectedIsFetchedBeforeFinish()
    {
        const QByteArray only = pattern(250000, 3);
        FaultPlan corrupt;
        corrupt.corruptOnce = true;
        m_server.serveBytes("/only.bin", only, corrupt);
        const DownloadTask task = taskFor("/only.bin", only);
        QSignalSpy finished(m_downloader.get(), &MultithreadedDownloader::downloadFinished);

        addTasks({task}, 0, only.size());
        QVERIFY(finished.wait(30000));
        QCOMPARE(m_server.requestsFor("/only.bin").first().method, QByteArray("HEAD"));
        int heads = 0;
        for (const auto &request : m_server.requestsFor("/only.bin"))
            heads += request.method == "HEAD";
        QCOMPARE(heads, 2);
        QCOMPARE(readFile(task.filePath), only);
        QCOMPARE(m_downloader->doneBytes(), qint64(only.size()));
        QTest::qWait(200);
        QCOMPARE(finished.count(), 1);
    }

    // The probe needs a name (Content-Disposition or the final URL) and a length.
    void probeNeedsNameAndLength_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("name from the URL") << "/named/pkg.bin" << true;
        QTest::newRow("URL ending in / with Content-Disposition") << "/disposition/" << true;
        QTest::newRow("name from the URL after a redirect") << "/redirect/" << true;
        QTest::newRow("URL ending in / without a name") << "/nameless/" << false;
        QTest::newRow("no length") << "/nolength.bin" << false;
        QTest::newRow("error page") << "/missing.bin" << false;
    }
    void probeNeedsNameAndLength()
    {
        QFETCH(QString, path);
        QFETCH(bool, succeeds);
        const QByteArray body = pattern(5000, 3);
        FaultPlan disposition;
        disposition.contentDisposition = "attachment; filename=pkg.bin";
        FaultPlan redirect;
        redirect.redirectTo = "/named/pkg.bin";
        FaultPlan noLength;
        noLength.contentLengthOverride = 0;
        FaultPlan missing;
        missing.forceStatus = 404;
        m_server.serveBytes("/named/pkg.bin", body);
        m_server.serveBytes("/disposition/", body, disposition);
        m_server.serveBytes("/redirect/", QByteArray(), redirect);
        m_server.serveBytes("/nameless/", body);
        m_server.serveBytes("/nolength.bin", body, noLength);
        m_server.serveBytes("/missing.bin", body, missing);
        const DownloadTask task = taskFor(path, body);
        QSignalSpy finished(m_downloader.get(), &MultithreadedDownloader::downloadFinished);
        QSignalSpy states(m_downloader.get(), &AbstractMission::stateChanged);
        LogRecorder log;
        // Qt 5.15 now and then leaves a redirected reply silent ("caching was
        // enabled after some bytes had been written"); the watchdog replaces it.
        m_downloader->setInactivityTimeout(2000);

        addTasks({task}, 0, body.size());
        if (succeeds) {
            QVERIFY(finished.wait(20000));
            QCOMPARE(readFile(task.filePath), body);
            return;
        }
        QVERIFY(log.contains("加载任务失败"));
        QCOMPARE(m_downloader->state(), AbstractMission::Stopped);
        QCOMPARE(states.count(), 0);
        QCOMPARE(m_downloader->start(), NotAvailable);
        QVERIFY(!QFile::exists(task.filePath));
        QCOMPARE(m_downloader->currentTask().url, task.url);
        QCOMPARE(m_downloader->prepareTask(), RemoteFileInfoInvalid);
    }

    // A server that accepts the connection but never answers fails the probe
    // after the time-out instead of holding the launcher.
    void silentServerFailsProbe()
    {
        FaultPlan silent;
        silent.delayBeforeHeadersMs = 120000;
        m_server.serveBytes("/silent.bin", pattern(100), silent);
        m_downloader->setProbeTimeout(500);
        LogRecorder log;
        addTasks({taskFor("/silent.bin", pattern(100))}, 0, 100);
        QVERIFY(log.contains("加载任务失败"));
        QCOMPARE(m_downloader->state(), AbstractMission::Stopped);
        QCOMPARE(m_downloader->prepareTask(), RemoteFileInfoInvalid);
    }

    // Servers that lie, one way each. Every case ends: complete with the
    // right MD5, or stopped with a failure the user sees (and, for a terminal
    // one, the logging service receives); never a silent pause or a loop.
    void lyingServerEndsCleanly_data()
    {
        QTest::addColumn<FaultPlan>("faults");
        QTest::addColumn<bool>("rightMd5");
        QTest::addColumn<QString>("userText"); // empty: completes without a word
        QTest::addColumn<int>("heads");

        FaultPlan ignored;
        ignored.ranges = RangeMode::IgnoreRange;
        QTest::newRow("Range ignored, 200 with the whole file") << ignored << true << QString() << 1;
        FaultPlan shifted;
        shifted.rangeShift = 1;
        QTest::newRow("206 with another Content-Range") << shifted << true << QString() << 1;
        FaultPlan shortBodies;
        shortBodies.dropAfterBytes = 100 * 1024;
        QTest::newRow("every body cut short") << shortBodies << true << QString() << 1;
        FaultPlan resetOnce;
        resetOnce.dropAfterBytes = 64 * 1024;
        resetOnce.dropTimes = 1;
        QTest::newRow("reset once") << resetOnce << true << QString() << 1;
        QTest::newRow("MD5 never matching")
            << FaultPlan() << false << kVerifyFailedText << 1 + MultithreadedDownloader::MaxRetries;
        FaultPlan zero;
        zero.contentLengthOverride = 0;
        QTest::newRow("zero length") << zero << true << kFileInfoText << 1 + MultithreadedDownloader::MaxRetries;
        FaultPlan silent;
        silent.delayBeforeHeadersMs = 120000;
        QTest::newRow("silent HEAD") << silent << true << kFileInfoText << 1 + MultithreadedDownloader::MaxRetries;
        FaultPlan broken;
        broken.dropAfterBytes = 0;
        QTest::newRow("every body dropped at once") << broken << true << kRemoteClosedText << 1;
        // The file is not the one probed: each attempt is refused before a
        // byte of it is written, and the file probed again.
        const int attempts = 1 + MultithreadedDownloader::MaxRetries;
        FaultPlan otherTotal;
        otherTotal.contentRangeTotal = 1024 * 1024 + 3 + 4096;
        QTest::newRow("206 naming another total") << otherTotal << true << kFileInfoText << attempts;
        FaultPlan longer;
        longer.ranges = RangeMode::Absent;
        longer.overrunBytes = 4096;
        QTest::newRow("200 longer than the probed length") << longer << true << kFileInfoText << attempts;
        FaultPlan endless = longer;
        endless.chunked = true;
        QTest::newRow("200 without a length, longer than probed") << endless << true << kFileInfoText << attempts;
        FaultPlan rangeOverrun;
        rangeOverrun.overrunBytes = 64 * 1024;
        QTest::newRow("206 longer than its range") << rangeOverrun << true << QString() << 1;
    }
    void lyingServerEndsCleanly()
    {
        QFETCH(FaultPlan, faults);
        QFETCH(bool, rightMd5);
        QFETCH(QString, userText);
        QFETCH(int, heads);
        DialogRecorder dialogs;
        const QByteArray body = pattern(1024 * 1024 + 3, 11);
        m_server.serveBytes("/liar.bin", body, faults);
        DownloadTask task = taskFor("/liar.bin", body);
        if (!rightMd5)
            task.md5 = md5Of("something else");
        m_downloader->setProbeTimeout(300);
        QSignalSpy finished(m_downloader.get(), &MultithreadedDownloader::downloadFinished);
        QSignalSpy failed(m_downloader.get(), &MultithreadedDownloader::failed);

        addTasks({task}, 0, body.size());
        QTRY_VERIFY_WITH_TIMEOUT(finished.count() + failed.count() > 0, 60000);
        if (userText.isEmpty()) {
            QCOMPARE(failed.count(), 0);
            QCOMPARE(md5Of(readFile(task.filePath)), md5Of(body));
        } else {
            QCOMPARE(finished.count(), 0);
            QCOMPARE(dialogs.count(userText), 1);
        }
        const bool terminal = userText == kVerifyFailedText || userText == kFileInfoText;
        if (terminal) {
            QCOMPARE(m_downloader->state(), AbstractMission::Stopped);
            QCOMPARE(m_reported.size(), 1);
            QCOMPARE(m_reported.first().step, GameDownload);
            QCOMPARE(m_downloader->taskQueue().size(), 1); // still to be fetched, by nobody
        } else if (!userText.isEmpty()) {
            QCOMPARE(m_downloader->state(), AbstractMission::Paused);
            QVERIFY(m_reported.isEmpty());
        }
        // Never a byte past the probed length; a reply refused for its length
        // leaves no byte of it in the file unless it named no length at all.
        QVERIFY(QFileInfo(task.filePath).size() <= body.size());
        if (userText == kFileInfoText && !faults.chunked)
            QVERIFY(!QFile::exists(task.filePath) || readFile(task.filePath) == QByteArray(body.size(), '\0'));
        // Ended means ended: no request follows, no second word.
        const int requests = m_server.requestsFor("/liar.bin").size();
        QTest::qWait(1000);
        QCOMPARE(m_server.requestsFor("/liar.bin").size(), requests);
        QCOMPARE(methodCount(m_server.requestsFor("/liar.bin"), "HEAD"), heads);
        QCOMPARE(finished.count() + failed.count(), 1);
    }

    // A disk that fills up mid-download ends the download with a disk error
    // the user and the logging service hear of, at once: every connection of
    // the file stops, so the server sends little more after the disk filled,
    // and the resume record names only bytes that are on the disk. Nothing
    // is fetched again.
    void fullDiskEndsTheDownload()
    {
        TmpfsMount disk(QStringLiteral("16m"));
        TMPFS_MOUNT_OR_SKIP(disk);
        auto closeFirst = qScopeGuard([this] { m_downloader.reset(); }); // the file is open
        DialogRecorder dialogs;
        const QByteArray body = pattern(64 * 1024 * 1024, 12);
        // Paced, so that what the server sends is what the engine lets it
        // send and not what loopback's socket buffers take in at once.
        FaultPlan paced;
        paced.bytesPerSecond = 4 * 1024 * 1024;
        m_server.serveBytes("/big.bin", body, paced);
        DownloadTask task = taskFor("/big.bin", body);
        task.filePath = disk.filePath("temp/big.bin");
        QSignalSpy finished(m_downloader.get(), &MultithreadedDownloader::downloadFinished);
        QSignalSpy failed(m_downloader.get(), &MultithreadedDownloader::failed);
        const auto recorded = [&] { return ResumeRecord::load(task.filePath, task.md5, body.size()); };

        // Once part of the file is on the disk and recorded, the disk fills.
        addTasks({task}, 0, body.size());
        QTRY_VERIFY_WITH_TIMEOUT(ResumeRecord::coveredBytes(recorded()) > 0, 30000);
        const qint64 sentBeforeFull = m_server.bytesSent("/big.bin");
        QVERIFY(disk.fill());
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 60000);
        const Failure failure = failed.first().first().value<Failure>();
        QCOMPARE(failure.code, DiskFull);
        QCOMPARE(failure.step, GameDownload);
        QVERIFY2(failure.detail.contains(task.filePath), qPrintable(failure.detail));
        QCOMPARE(dialogs.count(kWriteFailedText), 1);
        QCOMPARE(m_reported.size(), 1);
        QCOMPARE(m_downloader->state(), AbstractMission::Stopped);
        QVERIFY(m_downloader->missions().isEmpty());
        QCOMPARE(m_downloader->taskQueue().size(), 1);
        const int requests = m_server.requestsFor("/big.bin").size();
        QTest::qWait(1000);
        QCOMPARE(m_server.requestsFor("/big.bin").size(), requests);
        QCOMPARE(methodCount(m_server.requestsFor("/big.bin"), "HEAD"), 1);
        QCOMPARE(finished.count(), 0);

        // What the connections had in flight when the disk filled, not the
        // rest of the file.
        const qint64 sentAfterFull = m_server.bytesSent("/big.bin") - sentBeforeFull;
        qInfo("server sent %lld bytes before the disk filled, %lld after, of a %d byte file", sentBeforeFull,
              sentAfterFull, body.size());
        QVERIFY2(sentAfterFull < body.size() / 16, qPrintable(QString::number(sentAfterFull)));

        m_downloader.reset();
        const ResumeRecord::Extents extents = recorded();
        QVERIFY(ResumeRecord::coveredBytes(extents) > 0);
        QVERIFY(ResumeRecord::coveredBytes(extents) < body.size());
        const QByteArray onDisk = readFile(task.filePath);
        for (auto it = extents.constBegin(); it != extents.constEnd(); ++it) {
            const int start = int(it.key());
            const int length = int(it.value() - it.key());
            QVERIFY2(onDisk.mid(start, length) == body.mid(start, length),
                     qPrintable(QStringLiteral("recorded %1-%2 is not on the disk").arg(start).arg(it.value())));
        }
    }

    // The speed limit holds the connections back without breaking the
    // transfer, and lifting it mid-file lets the download finish at once.
    void speedLimitChangesWhileRunning()
    {
        const QByteArray body = pattern(2 * 1024 * 1024, 13);
        m_server.serveBytes("/limited.bin", body);
        DownloadTask task = taskFor("/limited.bin", body);
        QSignalSpy finished(m_downloader.get(), &MultithreadedDownloader::downloadFinished);
        m_downloader->setSpeedLimit(64 * 1024);
        QCOMPARE(m_downloader->speedLimit(), qint64(64 * 1024));

        addTasks({task}, 0, body.size());
        QTRY_VERIFY_WITH_TIMEOUT(allMissionsReached(1), 20000);
        QTest::qWait(1000);
        qint64 received = 0;
        for (const DownloadMission *mission : m_downloader->missions())
            received += mission->bytesReceived();
        // A second at 64 KiB/s plus the bucket's burst, far from the whole file.
        QVERIFY2(received < body.size() / 2, qPrintable(QString::number(received)));
        QCOMPARE(finished.count(), 0);
        m_downloader->setSpeedLimit(0);
        QVERIFY(finished.wait(20000));
        QCOMPARE(readFile(task.filePath), body);
    }
};

QTEST_GUILESS_MAIN(TestMultithreadedDownloader)
#include "tst_multithreadeddownloader.moc"
