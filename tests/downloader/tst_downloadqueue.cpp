// The download engine's queue as one download: its announced state, the
// player's pause and continue, repeated errors and the network's return.
#include "EngineFixture.h"

// Tests the multithreaded downloader's queue handling against the fixture's local test server,
// treating a whole queue of files as one download. Each test serves pattern bodies at paths on
// m_server, shapes them with a FaultPlan (stall, throttle, failed first replies), builds matching
// tasks with taskFor and hands them over through addTasks. Signal spies on stateChanged,
// downloadProgress, downloadFinished and failed record what the downloader announces, while the
// server's request log shows what it actually fetched. Network loss is simulated by clearing the
// fixture's m_online flag and, in one case, stopping and restarting the server on the same port.
class TestDownloadQueue : public EngineFixture
{
    Q_OBJECT

private slots:
    void emptyQueueStartsNothing()
    {
        // The spy records every announced state, and an empty queue must announce none.
        QSignalSpy states(m_downloader.get(), &AbstractMission::stateChanged);
        // Even with no tasks, the done and total byte counts passed in (40 of 100) are kept and
        // reported back unchanged.
        addTasks({}, 40, 100);
        QCOMPARE(m_downloader->doneBytes(), qint64(40));
        QCOMPARE(m_downloader->totalBytes(), qint64(100));
        // With nothing queued, start returns NotAvailable and no request reaches the server.
        QCOMPARE(m_downloader->start(), NotAvailable);
        QCOMPARE(states.count(), 0);
        QCOMPARE(m_server.requests().size(), 0);
    }

    void stopWhenStoppedTidiesSilently()
    {
        QSignalSpy states(m_downloader.get(), &AbstractMission::stateChanged);
        // A file name and size are left on the writer by hand so that a stop on an idle downloader
        // has something to tidy.
        m_downloader->writer()->setFileName(m_files.filePath("left.bin"));
        m_downloader->writer()->setSize(10);
        // Stopping an already stopped downloader still returns Success and clears the writer,
        // without announcing a state change.
        QCOMPARE(m_downloader->stop(), Success);
        QCOMPARE(states.count(), 0);
        QVERIFY(m_downloader->writer()->fileName().isEmpty());
        QCOMPARE(m_downloader->writer()->size(), qint64(0));
    }

    // A queue of files is one download: the moment between two files is no
    // stop, and a pause that falls into it holds the next file back.
    void queueIsOneDownload_data()
    {
        QTest::addColumn<bool>("pauseBetweenFiles");
        QTest::newRow("straight through") << false;
        QTest::newRow("paused between two files") << true;
    }

    void queueIsOneDownload()
    {
        QFETCH(bool, pauseBetweenFiles);
        // Three files of 300, 200 and 100 KiB, so total becomes 307200 + 204800 + 102400 = 614400
        // bytes.
        const QList<QByteArray> bodies{pattern(300 * 1024, 1), pattern(200 * 1024, 2), pattern(100 * 1024, 3)};
        QList<DownloadTask> tasks;
        qint64 total = 0;
        for (int i = 0; i < bodies.size(); ++i) {
            const QString path = QStringLiteral("/queue%1.bin").arg(i);
            m_server.serveBytes(path, bodies.at(i));
            // Each task is built from its own body, so its size and checksum match what the server
            // sends.
            tasks << taskFor(path, bodies.at(i));
            total += bodies.at(i).size();
        }
        QSignalSpy states(m_downloader.get(), &AbstractMission::stateChanged);
        QSignalSpy finished(m_downloader.get(), &MultithreadedDownloader::downloadFinished);
        bool paused = false;
        if (pauseBetweenFiles) {
            // The progress report of a finished file comes before the next file starts.
            connect(m_downloader.get(), &MultithreadedDownloader::downloadProgress, this, [&](qint64 done, qint64) {
                // A done count of exactly 307200 while state() is Stopped marks the gap: the first
                // file is complete and the second has not started.
                if (!paused && done == bodies.at(0).size() && m_downloader->state() == AbstractMission::Stopped) {
                    paused = true;
                    QCOMPARE(m_downloader->pause(), Success);
                }
            });
        }

        addTasks(tasks, 0, total);
        if (pauseBetweenFiles) {
            QTRY_VERIFY_WITH_TIMEOUT(paused, 20000);
            // The 1.5 s wait gives a wrongly started second file time to show up as a GET for
            // /queue1.bin.
            QTest::qWait(1500);
            QCOMPARE(m_downloader->downloadState(), AbstractMission::Paused);
            // Only GET requests are counted, so requests with other methods to this path do not
            // fail the check.
            QCOMPARE(methodCount(m_server.requestsFor(QStringLiteral("/queue1.bin")), "GET"), 0);
            QVERIFY(finished.isEmpty());
            QCOMPARE(m_downloader->start(), Success);
        }
        QVERIFY(finished.wait(20000));
        for (int i = 0; i < bodies.size(); ++i)
            QCOMPARE(readFile(tasks.at(i).filePath), bodies.at(i));
        QList<AbstractMission::State> announced;
        for (const QList<QVariant> &args : qAsConst(states))
            announced << args.at(0).value<AbstractMission::State>();
        // The gap between files adds no Stopped and Running pair; only the pause adds Paused and
        // then Running.
        const QList<AbstractMission::State> expected =
            pauseBetweenFiles ? QList<AbstractMission::State>{AbstractMission::Running, AbstractMission::Paused,
                                                              AbstractMission::Running, AbstractMission::Stopped}
                              : QList<AbstractMission::State>{AbstractMission::Running, AbstractMission::Stopped};
        QCOMPARE(announced, expected);
        QCOMPARE(m_downloader->downloadState(), AbstractMission::Stopped);
    }

    // Pause and resume by the user, with the state announced each time.
    void pauseAndResume()
    {
        const QByteArray body = pattern(3 * 1024 * 1024, 4);
        FaultPlan stall;
        // Every connection stalls for 60 s after 100 KiB, longer than any wait here, so the pause
        // always lands mid-range.
        stall.stallAfterBytes = 100 * 1024;
        stall.stallMs = 60000;
        m_server.serveBytes("/pause.bin", body, stall);
        DownloadTask task = taskFor("/pause.bin", body);
        QSignalSpy states(m_downloader.get(), &AbstractMission::stateChanged);
        QSignalSpy finished(m_downloader.get(), &MultithreadedDownloader::downloadFinished);
        QSignalSpy progress(m_downloader.get(), &MultithreadedDownloader::downloadProgress);

        addTasks({task}, 0, body.size());
        // A 3 MiB body split into three missions gives each mission a 1 MiB range, which the
        // modulo check below relies on.
        QTRY_COMPARE_WITH_TIMEOUT(m_downloader->missions().size(), 3, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(allMissionsReached(100 * 1024), 20000);
        QCOMPARE(m_downloader->pause(), Success);
        QCOMPARE(m_downloader->state(), AbstractMission::Paused);
        // One more progress report arrives after the pause, and it holds the sum of the three
        // stalled missions: 3 × 102400 = 307200.
        QVERIFY(progress.wait(5000)); // progress goes on while paused
        QCOMPARE(progress.last().at(0).toLongLong(), qint64(3 * 100 * 1024));

        // With the fault cleared, the resumed requests run to their ends.
        m_server.setFault("/pause.bin", FaultPlan());
        // Requests made before resuming are skipped, so only the resumed ranges are checked.
        const int before = m_server.requestsFor("/pause.bin").size();
        QCOMPARE(m_downloader->start(), Success);
        QVERIFY(finished.wait(20000));
        for (const QByteArray &range : rangesOf(m_server.requestsFor("/pause.bin").mid(before)))
            QCOMPARE(rangeStart(range) % (1024 * 1024), qint64(100 * 1024));
        QCOMPARE(readFile(task.filePath), body);
        QList<AbstractMission::State> seen;
        for (const auto &args : states)
            seen.append(args.at(0).value<AbstractMission::State>());
        QCOMPARE(seen, (QList<AbstractMission::State>{AbstractMission::Running, AbstractMission::Paused,
                                                      AbstractMission::Running, AbstractMission::Stopped}));
        QCOMPARE(progress.last().at(0).toLongLong(), qint64(body.size()));
    }

    // The same error within the interval is handled once; after it, again;
    // another kind at once.
    void errorsAreDebounced()
    {
        DialogRecorder dialogs;
        m_downloader->errorHanding(QNetworkReply::RemoteHostClosedError);
        m_downloader->errorHanding(QNetworkReply::RemoteHostClosedError);
        // The second identical error inside the interval produces no new dialog.
        QCOMPARE(dialogs.count(kRemoteClosedText), 1);
        // An error of another kind is shown at once, even though the first kind is still being
        // held back.
        m_downloader->errorHanding(QNetworkReply::ContentAccessDenied);
        QCOMPARE(dialogs.count(kAccessDeniedText), 1);
        // After 2.5 s the same error is shown again, so the hold-back interval must be shorter
        // than that.
        QTest::qWait(2500);
        m_downloader->errorHanding(QNetworkReply::RemoteHostClosedError);
        QCOMPARE(dialogs.count(kRemoteClosedText), 2);
        // Every dialog shown carries the same title and the Critical kind.
        for (const auto &message : dialogs.messages()) {
            QCOMPARE(message.title, QStringLiteral("警告"));
            QCOMPARE(message.kind, Dialogs::Kind::Critical);
        }
        // None of these network errors is passed on to m_reported.
        QVERIFY(m_reported.isEmpty()); // a network hiccup is the user's to retry
    }

    // The network goes away (the server with it) and comes back: the paused
    // download resumes by itself from each range's position. While the
    // machine stays online nothing restarts a paused download.
    void networkReturnResumesDownload()
    {
        DialogRecorder dialogs;
        const QByteArray body = pattern(3 * 1024 * 1024, 6);
        FaultPlan slow;
        // Throttling to 256 KiB/s keeps the transfer running long enough for the network loss to
        // hit it mid-range.
        slow.bytesPerSecond = 256 * 1024;
        m_server.serveBytes("/net.bin", body, slow);
        DownloadTask task = taskFor("/net.bin", body);
        QSignalSpy finished(m_downloader.get(), &MultithreadedDownloader::downloadFinished);
        LogRecorder log;

        addTasks({task}, 0, body.size());
        QTRY_VERIFY_WITH_TIMEOUT(allMissionsReached(32 * 1024), 20000);
        m_online = false;
        // The port is kept so that the restarted server answers at the same address the missions
        // use.
        const quint16 port = m_server.port();
        m_server.stop();
        QTRY_COMPARE_WITH_TIMEOUT(m_downloader->state(), AbstractMission::Paused, 20000);
        // Several missions lose their connection at once, yet the disconnect line must be logged
        // only once; the 300 ms wait gives any duplicates time to appear.
        QTRY_VERIFY_WITH_TIMEOUT(log.contains("网络断开"), 5000);
        QTest::qWait(300);
        QCOMPARE(log.count("网络断开"), 1);
        // Each mission's start position maps to the absolute offset it had reached, which is where
        // its resumed request must begin.
        QHash<qint64, qint64> reached;
        for (const DownloadMission *mission : m_downloader->missions())
            reached.insert(mission->startPos(), mission->startPos() + mission->bytesReceived());

        QVERIFY(m_server.start(port));
        m_server.setFault("/net.bin", FaultPlan());
        // Clearing the log leaves only the requests made after the network returns.
        m_server.clearRequests();
        m_online = true;
        QTRY_VERIFY_WITH_TIMEOUT(log.contains("网络恢复，开始自动重新下载任务"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
        const QList<QByteArray> ranges = rangesOf(m_server.requestsFor("/net.bin"));
        // Exactly one resumed request is expected per mission.
        QCOMPARE(ranges.size(), reached.size());
        for (const QByteArray &range : ranges)
            QVERIFY2(reached.values().contains(rangeStart(range)), range.constData());
        // The stored checksum is lower-cased before it is compared with the file's MD5.
        QCOMPARE(md5Of(readFile(task.filePath)), task.md5.toLower());
    }

    // The player's pause holds whatever the network does meanwhile; only his
    // continue goes on.
    void pausedDownloadStaysPaused_data()
    {
        QTest::addColumn<bool>("networkBounces");
        QTest::newRow("online all the while") << false;
        QTest::newRow("the network goes and comes back") << true;
    }

    void pausedDownloadStaysPaused()
    {
        QFETCH(bool, networkBounces);
        const QByteArray body = pattern(1024 * 1024, 8);
        FaultPlan stall;
        // The server stalls for 5 s after 1000 bytes, so the pause falls inside an open transfer.
        stall.stallAfterBytes = 1000;
        stall.stallMs = 5000;
        m_server.serveBytes("/stay.bin", body, stall);
        const DownloadTask task = taskFor("/stay.bin", body);
        QSignalSpy finished(m_downloader.get(), &MultithreadedDownloader::downloadFinished);
        addTasks({task}, 0, body.size());
        QTRY_VERIFY_WITH_TIMEOUT(allMissionsReached(1000), 20000);
        QCOMPARE(m_downloader->pause(), Success);
        const int before = m_server.requestsFor("/stay.bin").size();
        if (networkBounces) {
            m_online = false;
            // The network is gone for 400 ms and then comes back; a user's pause must survive that
            // return.
            QTest::qWait(400);
            m_online = true;
        }
        QTest::qWait(1000);
        QCOMPARE(m_downloader->state(), AbstractMission::Paused);
        QCOMPARE(m_downloader->downloadState(), AbstractMission::Paused);
        // Nothing new is requested while the download stays paused.
        QCOMPARE(m_server.requestsFor("/stay.bin").size(), before);

        m_server.setFault("/stay.bin", FaultPlan());
        QCOMPARE(m_downloader->start(), Success);
        QVERIFY(finished.wait(20000));
        QCOMPARE(readFile(task.filePath), body);
    }

    // A pause while a file waits to be tried again (its probe failed) holds
    // it: the retry does not start the file behind the player's back.
    void pauseDuringARetryWaitHolds()
    {
        const QByteArray body = pattern(200 * 1024, 9);
        FaultPlan failOnce;
        // The first request to this path is answered with 503, so the first probe fails and a
        // retry is scheduled.
        failOnce.failFirst = 1;
        failOnce.failStatus = 503;
        m_server.serveBytes("/retry.bin", body, failOnce);
        // With a 1000 ms retry pause, the 2.5 s wait below spans more than one retry period.
        m_downloader->setRetryPause(1000);
        const DownloadTask task = taskFor("/retry.bin", body);
        QSignalSpy finished(m_downloader.get(), &MultithreadedDownloader::downloadFinished);
        QSignalSpy states(m_downloader.get(), &AbstractMission::stateChanged);

        addTasks({task}, 0, body.size());
        // The refused probe is already in the server's log by the time addTasks returns.
        QCOMPARE(m_server.requestsFor("/retry.bin").size(), 1); // the refused probe
        QCOMPARE(m_downloader->pause(), Success);
        QTest::qWait(2500);
        QCOMPARE(m_downloader->downloadState(), AbstractMission::Paused);
        QCOMPARE(m_server.requestsFor("/retry.bin").size(), 1);
        QVERIFY(finished.isEmpty());

        QCOMPARE(m_downloader->start(), Success);
        QVERIFY(finished.wait(20000));
        QCOMPARE(readFile(task.filePath), body);
        // The first announced state is Paused, so the retry wait never announced Running.
        QCOMPARE(states.first().at(0).value<AbstractMission::State>(), AbstractMission::Paused);
    }

    // A server that names another length than the manifest serves another
    // file: it is never fetched (the progress would pass its end and the MD5
    // fail only after the whole transfer), and the download gives up after
    // its probes.
    void lengthOtherThanTheManifestIsRefused()
    {
        const QByteArray body = pattern(100 * 1024, 10);
        m_server.serveBytes("/other.bin", body);
        DownloadTask task = taskFor("/other.bin", body);
        // The manifest size is 10 bytes more than the server sends, so the lengths disagree.
        task.fileSize = body.size() + 10;
        QSignalSpy failed(m_downloader.get(), &MultithreadedDownloader::failed);
        QSignalSpy progress(m_downloader.get(), &MultithreadedDownloader::downloadProgress);
        addTasks({task}, 0, task.fileSize);
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 20000);
        // The user sees kFileInfoText, while the detail names the served length of 102400.
        QCOMPARE(failed.first().at(0).value<Failure>().userText, kFileInfoText);
        QVERIFY2(failed.first().at(0).value<Failure>().detail.contains(QString::number(body.size())),
                 qPrintable(failed.first().at(0).value<Failure>().detail));
        // No GET is ever made; only the length probes reach the server.
        QCOMPARE(methodCount(m_server.requestsFor("/other.bin"), "GET"), 0);
        QCOMPARE(m_downloader->downloadState(), AbstractMission::Stopped);
        // No progress report claims more done bytes than its total.
        for (const QList<QVariant> &report : qAsConst(progress))
            QVERIFY(report.at(0).toLongLong() <= report.at(1).toLongLong());
    }
};

// Runs the tests without creating a GUI application object.
QTEST_GUILESS_MAIN(TestDownloadQueue)
#include "tst_downloadqueue.moc"
