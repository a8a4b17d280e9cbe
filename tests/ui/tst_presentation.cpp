// What the main window shows and decides per status and per progress report.
#include "presentation/ProgressPresentation.h"
#include "presentation/ResumePlan.h"
#include "presentation/StatusPresentation.h"

#include <QtTest>

using namespace Orvane;
using SP = StatusPresentation;

// Registering these types lets them serve as QTest data columns and be read back with QFETCH and
// QTEST.
Q_DECLARE_METATYPE(SP::MainAction)
Q_DECLARE_METATYPE(SP::ControlAction)
Q_DECLARE_METATYPE(SP::ControlState)
Q_DECLARE_METATYPE(SP::Repair)
Q_DECLARE_METATYPE(SP::Repair::Phase)
Q_DECLARE_METATYPE(SP::RepairEvent)

namespace {
// Builds a repair in its running phase with a stage and a done/total pair; found and fixed keep
// their defaults.
SP::Repair running(int stage, qint64 done, qint64 total)
{
    SP::Repair repair;
    repair.phase = SP::Repair::Phase::Running;
    repair.stage = stage;
    repair.done = done;
    repair.total = total;
    return repair;
}
// Builds a finished repair from its two counts; stage, done and total keep their defaults.
SP::Repair finished(int found, int fixed)
{
    SP::Repair repair;
    repair.phase = SP::Repair::Phase::Finished;
    repair.found = found;
    repair.fixed = fixed;
    return repair;
}
} // namespace

namespace {
// A stretch of a simulated download: so many seconds at so many bytes a second.
struct Phase
{
    enum State { Running, Paused };
    qint64 seconds;
    // Bytes a second. A running phase with rate 0 models connections that hang while the engine
    // still reports running.
    qint64 rate;
    State state;
};

// Turns an "hh:mm:ss" clock into seconds, for example "00:01:30" into 90. Any other text, such as
// "未知", gives -1.
int seconds(const QString &clock)
{
    const QTime time = QTime::fromString(clock, QStringLiteral("hh:mm:ss"));
    return time.isValid() ? QTime(0, 0).secsTo(time) : -1;
}

// A speed shown is within twice the real one (the caption alone shows none).
void checkSpeed(const ProgressPresentation::View &view, qint64 rate)
{
    // Group 1 is the figure and group 2 its unit; the whole text must match, caption included.
    static const QRegularExpression number(QStringLiteral("^下载速度：([0-9.]+) (B|KB|MB|GB)/s$"));
    if (view.speedText == QStringLiteral("下载速度："))
        return;
    const QRegularExpressionMatch match = number.match(view.speedText);
    QVERIFY2(match.hasMatch(), qPrintable(view.speedText));
    const QString unit = match.captured(2);
    // The units are binary: KB is 1024 bytes and MB is 1024 * 1024.
    const double factor = unit == QLatin1String("B")    ? 1
                          : unit == QLatin1String("KB") ? 1024
                          : unit == QLatin1String("MB") ? 1024.0 * 1024
                                                        : 1024.0 * 1024 * 1024;
    const double shown = match.captured(1).toDouble() * factor;
    // For example, at 3072000 B/s a text of "2.93 MB/s" is 2.93 * 1048576 ≈ 3072328 bytes, inside
    // 1536000..6144000.
    QVERIFY2(shown >= rate / 2.0 && shown <= rate * 2.0, qPrintable(view.speedText));
}
} // namespace
// Makes QList<Phase> usable as a data column.
Q_DECLARE_METATYPE(Phase)

class TestPresentation : public QObject
{
    Q_OBJECT

private slots:
    // Status numbers 0 to 10, skipping 3. "shown" is a bit mask of the parts made visible, and
    // "control" is the state the pause control takes.
    void lookPerStatus_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<unsigned>("shown");
        QTest::addColumn<SP::ControlState>("control");
        QTest::addColumn<QString>("storeText");
        QTest::addColumn<bool>("installDir");
        // Unchanged leaves the control as it is. Only the download statuses 1, 7 and 2 set it,
        // checked only while paused.
        const auto none = SP::ControlState::Unchanged;
        QTest::newRow("not installed") << 0 << "获得游戏" << true
                                       << unsigned(SP::InstallPathLabel | SP::InstallDirButton) << none << QString()
                                       << true;
        QTest::newRow("downloading") << 1 << "正在下载" << false << unsigned(SP::kDownloadParts)
                                     << SP::ControlState::Unchecked << QString() << false;
        QTest::newRow("updating") << 7 << "正在下载" << false << unsigned(SP::kDownloadParts)
                                  << SP::ControlState::Unchecked << QString() << false;
        QTest::newRow("paused") << 2 << "正在下载" << true << unsigned(SP::kDownloadParts) << SP::ControlState::Checked
                                << QString() << false;
        QTest::newRow("version unknown") << 4 << "开始游戏" << true << 0u << none << QString() << false;
        QTest::newRow("ready") << 6 << "开始游戏" << true << 0u << none << QString() << false;
        QTest::newRow("extracting") << 5 << "正在解压" << false << unsigned(SP::ProgressBar | SP::StoreLabel) << none
                                    << "下载完成，资源正在解压中，请耐心等候数分钟..." << false;
        QTest::newRow("update available") << 8 << "更新游戏" << true << 0u << none << QString() << true;
        QTest::newRow("verifying") << 9 << "正在校验" << false << unsigned(SP::ProgressBar | SP::StoreLabel) << none
                                   << "下载完成，资源正在校验中..." << false;
        QTest::newRow("playing") << 10 << "正在游戏" << true << 0u << none << QString() << false;
    }
    // Each status row must produce a look that applies, with every field as listed.
    void lookPerStatus()
    {
        QFETCH(int, status);
        const SP::Look look = SP::lookFor(status);
        QVERIFY(look.applies);
        QTEST(look.buttonText, "text");
        QTEST(look.buttonEnabled, "enabled");
        QTEST(look.shown, "shown");
        QTEST(look.control, "control");
        QTEST(look.storeText, "storeText");
        QTEST(look.showInstallDir, "installDir");
    }

    // 3, 11 and -1 have no look of their own.
    void statusWithoutLookChangesNothing_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("3") << 3;
        QTest::newRow("11") << 11;
        QTest::newRow("-1") << -1;
    }
    void statusWithoutLookChangesNothing()
    {
        QFETCH(int, status);
        QVERIFY(!SP::lookFor(status).applies);
    }

    // The look used before any status is known: a disabled button and no parts shown.
    void initialisingLook()
    {
        const SP::Look look = SP::initialising();
        QCOMPARE(look.buttonText, QString("正在初始化"));
        QVERIFY(!look.buttonEnabled);
        QCOMPARE(look.shown, 0u);
    }

    // A check of the game files over the status's look: status x repair.
    void lookWithRepair_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<SP::Repair>("repair");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<unsigned>("shown");
        QTest::addColumn<QString>("storeText");
        QTest::addColumn<int>("progress");
        QTest::addColumn<QString>("result");
        // Masks: a running repair shows the progress area, and a finished or cancelled one shows
        // the result line.
        const unsigned area = SP::ProgressBar | SP::StoreLabel;
        const unsigned result = SP::RepairResultLabel;
        SP::Repair cancelled;
        cancelled.phase = SP::Repair::Phase::Cancelled;
        // A progress of -1 means the look sets no value on the bar.
        QTest::newRow("ready, none") << 6 << SP::Repair() << "开始游戏" << true << 0u << QString() << -1 << QString();
        QTest::newRow("ready, checking") << 6 << running(0, 37, 100) << "正在修复" << false << area
                                         << "正在校验游戏文件 37%" << 37 << QString();
        // For example, 512 of 2048 bytes is 25 %, which shows in both the text and the bar.
        QTest::newRow("ready, fetching") << 6 << running(1, 512, 2048) << "正在修复" << false << area
                                         << "正在下载修复所需的文件 25%" << 25 << QString();
        QTest::newRow("ready, unpacking")
            << 6 << running(2, 99, 100) << "正在修复" << false << area << "正在修复游戏文件 99%" << 99 << QString();
        QTest::newRow("ready, checking again")
            << 6 << running(3, 10, 10) << "正在修复" << false << area << "正在复查修复的文件 100%" << 100 << QString();
        // A total of 0 gives 0 % rather than a division by zero.
        QTest::newRow("ready, nothing counted yet")
            << 6 << running(0, 0, 0) << "正在修复" << false << area << "正在校验游戏文件 0%" << 0 << QString();
        // A stage beyond 3 still blocks the button and shows the area, but gives no text and no
        // bar value.
        QTest::newRow("ready, unknown stage")
            << 6 << running(4, 1, 2) << "正在修复" << false << area << QString() << -1 << QString();
        QTest::newRow("update available, checking")
            << 8 << running(0, 1, 4) << "正在修复" << false << area << "正在校验游戏文件 25%" << 25 << QString();
        QTest::newRow("version unknown, fetching") << 4 << running(1, 1, 1) << "正在修复" << false << area
                                                   << "正在下载修复所需的文件 100%" << 100 << QString();
        // Finished with found 0 reads as intact. Found equal to fixed reads as repaired, with the
        // count. Fixed below found, 1 of 3 or 0 of 2, asks for a retry.
        QTest::newRow("ready, intact") << 6 << finished(0, 0) << "开始游戏" << true << result << QString() << -1
                                       << "游戏文件完好";
        QTest::newRow("ready, all repaired")
            << 6 << finished(3, 3) << "开始游戏" << true << result << QString() << -1 << "已修复 3 个文件";
        QTest::newRow("ready, some left")
            << 6 << finished(3, 1) << "开始游戏" << true << result << QString() << -1 << "修复未完成，请重试";
        QTest::newRow("ready, none restored")
            << 6 << finished(2, 0) << "开始游戏" << true << result << QString() << -1 << "修复未完成，请重试";
        QTest::newRow("ready, cancelled")
            << 6 << cancelled << "开始游戏" << true << result << QString() << -1 << "游戏文件校验已取消";
        QTest::newRow("update available, repaired")
            << 8 << finished(1, 1) << "更新游戏" << true << result << QString() << -1 << "已修复 1 个文件";
        // A paused download keeps its own look; the repair's result is not shown over it.
        QTest::newRow("paused, repaired")
            << 2 << finished(1, 1) << "正在下载" << true << SP::kDownloadParts << QString() << -1 << QString();
        // A cancelled repair does not show over unpacking; the status's look stays whole.
        QTest::newRow("extracting, cancelled") << 5 << cancelled << "正在解压" << false << area
                                               << "下载完成，资源正在解压中，请耐心等候数分钟..." << -1 << QString();
    }
    // Besides the listed fields, a repair never changes whether the folder button shows.
    void lookWithRepair()
    {
        QFETCH(int, status);
        QFETCH(SP::Repair, repair);
        const SP::Look look = SP::lookFor(status, repair);
        QVERIFY(look.applies);
        QTEST(look.buttonText, "text");
        QTEST(look.buttonEnabled, "enabled");
        QTEST(look.shown, "shown");
        QTEST(look.storeText, "storeText");
        QTEST(look.progressValue, "progress");
        QTEST(look.resultText, "result");
        QCOMPARE(look.showInstallDir, SP::lookFor(status).showInstallDir);
    }

    // A running repair ignores all three events. A finished one is cleared by a click or another
    // status and kept on the same status. A cancelled one behaves the same way.
    void repairAfterAnEvent_data()
    {
        QTest::addColumn<SP::Repair>("repair");
        QTest::addColumn<SP::RepairEvent>("event");
        QTest::addColumn<SP::Repair::Phase>("phase");
        SP::Repair cancelled;
        cancelled.phase = SP::Repair::Phase::Cancelled;
        const auto click = SP::RepairEvent::MainButtonClicked;
        const auto other = SP::RepairEvent::OtherStatus;
        const auto same = SP::RepairEvent::SameStatus;
        using P = SP::Repair::Phase;
        QTest::newRow("running, click") << running(1, 1, 2) << click << P::Running;
        QTest::newRow("running, other status") << running(1, 1, 2) << other << P::Running;
        QTest::newRow("running, same status") << running(1, 1, 2) << same << P::Running;
        QTest::newRow("finished, click") << finished(1, 1) << click << P::Idle;
        QTest::newRow("finished, other status") << finished(1, 1) << other << P::Idle;
        QTest::newRow("finished, same status") << finished(1, 1) << same << P::Finished;
        QTest::newRow("cancelled, click") << cancelled << click << P::Idle;
        QTest::newRow("cancelled, same status") << cancelled << same << P::Cancelled;
        QTest::newRow("idle, click") << SP::Repair() << click << P::Idle;
    }
    void repairAfterAnEvent()
    {
        QFETCH(SP::Repair, repair);
        QFETCH(SP::RepairEvent, event);
        const SP::Repair after = SP::repairAfter(repair, event);
        QTEST(after.phase, "phase");
        // What stays, stays whole: the result keeps its counts.
        if (after.phase == repair.phase) {
            QCOMPARE(after.found, repair.found);
            QCOMPARE(after.fixed, repair.fixed);
            QCOMPARE(after.done, repair.done);
        }
    }

    // A repair cannot give a look to a status that has none.
    void repairOverAStatusWithoutLookChangesNothing()
    {
        QVERIFY(!SP::lookFor(3, running(0, 1, 2)).applies);
        QVERIFY(!SP::lookFor(11, finished(1, 1)).applies);
    }

    // A download that starts (or resumes after a restart's check) before its
    // first report has no figure yet: a "0 B/s" would read as a stall.
    void transferBeforeItsFirstReportShowsNoFigure()
    {
        // Pausing before any update, then resuming, leaves no rate to show: the caption alone, and
        // time left unknown.
        ProgressPresentation progress;
        progress.pause();
        const ProgressPresentation::View view = progress.resume();
        QCOMPARE(view.speedText, QStringLiteral("下载速度："));
        QCOMPARE(view.remainText, QStringLiteral("未知"));
        // Paused again, nothing moves: that is a 0.
        QCOMPARE(progress.pause().speedText, QStringLiteral("下载速度：0 B/s"));
    }

    // The settings' "版本信息" lines from what the configuration stores.
    void versionTexts_data()
    {
        // The launcher text is "1.0." followed by the stored number. The game text reads 未安装 for
        // an empty string, 0 or anything that is not a whole number.
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("launcher");
        QTest::addColumn<QString>("game");
        QTest::newRow("numbers") << "12"
                                 << "启动器版本：1.0.12"
                                 << "游戏版本：12";
        QTest::newRow("none stored") << QString() << "启动器版本：1.0.0"
                                     << "游戏版本：未安装";
        QTest::newRow("zero") << "0"
                              << "启动器版本：1.0.0"
                              << "游戏版本：未安装";
        QTest::newRow("not a number") << "1.2"
                                      << "启动器版本：1.0.0"
                                      << "游戏版本：未安装";
        // 4294967296 is 2^32; it is kept whole in both texts rather than failing or wrapping.
        QTest::newRow("beyond 32 bits") << "4294967296"
                                        << "启动器版本：1.0.4294967296"
                                        << "游戏版本：4294967296";
    }
    void versionTexts()
    {
        QFETCH(QString, stored);
        QFETCH(QString, launcher);
        QFETCH(QString, game);
        QCOMPARE(SP::launcherVersionText(stored), launcher);
        QCOMPARE(SP::gameVersionText(stored), game);
    }

    // "busy" is true for statuses 1, 2, 5, 7, 9 and 10, and false for 0, 4, 6 and 8.
    void buttonActions_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<SP::MainAction>("main");
        QTest::addColumn<SP::ControlAction>("control");
        QTest::addColumn<bool>("busy");
        QTest::newRow("not installed") << 0 << SP::MainAction::StartDownload << SP::ControlAction::None << false;
        QTest::newRow("downloading") << 1 << SP::MainAction::PauseDownload << SP::ControlAction::Pause << true;
        QTest::newRow("paused") << 2 << SP::MainAction::None << SP::ControlAction::Resume << true;
        QTest::newRow("version unknown") << 4 << SP::MainAction::None << SP::ControlAction::None << false;
        QTest::newRow("extracting") << 5 << SP::MainAction::None << SP::ControlAction::None << true;
        QTest::newRow("ready") << 6 << SP::MainAction::StartGame << SP::ControlAction::None << false;
        QTest::newRow("updating") << 7 << SP::MainAction::None << SP::ControlAction::Pause << true;
        QTest::newRow("update available") << 8 << SP::MainAction::StartUpdate << SP::ControlAction::None << false;
        QTest::newRow("verifying") << 9 << SP::MainAction::None << SP::ControlAction::None << true;
        QTest::newRow("playing") << 10 << SP::MainAction::None << SP::ControlAction::None << true;
    }
    void buttonActions()
    {
        QFETCH(int, status);
        QTEST(SP::mainAction(GameStatus(status)), "main");
        QTEST(SP::controlAction(GameStatus(status)), "control");
        QTEST(SP::installationBusy(GameStatus(status)), "busy");
    }

    // Consecutive reports against one presentation, one a second on the
    // presentation's clock: each row is the whole sequence, the expectations
    // are for its last report.
    void progress_data()
    {
        QTest::addColumn<QList<qint64>>("received");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("percent");
        QTest::addColumn<QString>("store");
        QTest::addColumn<QString>("speed");
        QTest::addColumn<QString>("remain");
        // What is on the disk when the reports begin was not transferred now.
        QTest::newRow("first report is the baseline")
            << QList<qint64>{5000000} << qint64(10000000) << 50 << "下载游戏资源中： 50% (4.77 MB/9.54 MB)"
            << "下载速度："
            << "未知";
        // 1000000 bytes in one second is 1000000 / 1024 ≈ 976 KB/s; the 4000000 bytes left take 4
        // s at that rate.
        QTest::newRow("one second after the baseline")
            << QList<qint64>{5000000, 6000000} << qint64(10000000) << 60 << "下载游戏资源中： 60% (5.72 MB/9.54 MB)"
            << "下载速度：976 KB/s"
            << "00:00:04";
        // An unchanged count after a real baseline gives a rate of 0 and an unknown time left.
        QTest::newRow("same count twice")
            << QList<qint64>{0, 5000000, 5000000} << qint64(10000000) << 50 << "下载游戏资源中： 50% (4.77 MB/9.54 MB)"
            << "下载速度：0 B/s"
            << "未知";
        // Seconds of 30000, 0 and 30000 bytes: 20000 B/s for 90000 bytes left.
        QTest::newRow("a second without bytes lowers the mean")
            << QList<qint64>{0, 30000, 30000, 60000} << qint64(150000) << 40 << "下载游戏资源中： 40% (58 KB/146 KB)"
            << "下载速度：19 KB/s"
            << "00:00:04";
        // The text shows 1000 B/s, but 00:08:19 is 499 s, which is 998001 bytes left at the
        // measured 1999 B/s.
        QTest::newRow("speed rounded down to 1000")
            << QList<qint64>{0, 1999} << qint64(1000000) << 0 << "下载游戏资源中： 0% (1 KB/976 KB)"
            << "下载速度：1000 B/s"
            << "00:08:19";
        // 90061000 bytes at 1000 B/s is 90061 s, that is 86400 + 3661. The clock keeps only the
        // 3661 s past the whole day, 01:01:01.
        QTest::newRow("a day and more wraps")
            << QList<qint64>{0, 1000} << qint64(1000 + 90061000LL) << 0 << "下载游戏资源中： 0% (1000 B/85.89 MB)"
            << "下载速度：1000 B/s"
            << "01:01:01";
        // Two seconds of 512000 bytes each give 512000 / 1024 = 500 KB/s, and 1024000 bytes show
        // as 1000 KB.
        QTest::newRow("complete") << QList<qint64>{0, 512000, 1024000} << qint64(1024000) << 100
                                  << "下载游戏资源中： 100% (1000 KB/1000 KB)"
                                  << "下载速度：500 KB/s"
                                  << "00:00:01";
        // With no total, the percentage stays 0.
        QTest::newRow("no total yet") << QList<qint64>{0, 0} << qint64(0) << 0 << "下载游戏资源中： 0% (0 B/0 B)"
                                      << "下载速度：0 B/s"
                                      << "未知";
        // A new download after a finished one starts below the last count.
        QTest::newRow("count goes back") << QList<qint64>{0, 9000000, 1000} << qint64(10000000) << 0
                                         << "下载游戏资源中： 0% (1000 B/9.54 MB)"
                                         << "下载速度："
                                         << "未知";
        // The 1000 bytes become the new baseline. 3000000 bytes in the next second is about 2.86
        // MB/s, and 6999000 bytes left take 2.33 s, shown as 00:00:02.
        QTest::newRow("after going back") << QList<qint64>{0, 9000000, 1000, 3001000} << qint64(10000000) << 30
                                          << "下载游戏资源中： 30% (2.86 MB/9.54 MB)"
                                          << "下载速度：2.86 MB/s"
                                          << "00:00:02";
    }
    // The first report comes at time 0 and each next one 1000 ms later, on the presentation's own
    // clock.
    void progress()
    {
        QFETCH(QList<qint64>, received);
        QFETCH(qint64, total);
        ProgressPresentation presentation;
        ProgressPresentation::View view;
        qint64 now = 0;
        for (qint64 r : received) {
            view = presentation.update(r, total, now);
            now += 1000;
        }
        QTEST(view.percent, "percent");
        QTEST(view.storeText, "store");
        QTEST(view.speedText, "speed");
        QTEST(view.remainText, "remain");
    }

    // A download played second by second on a made-up clock: the engine's
    // reports (about one a second, not exactly), what the installer does to
    // the status (pause, continue) and how fast the bytes come. The truth is
    // known at every report: after ten seconds of steady transfer the time
    // left must be within a quarter of the real one, any speed shown within
    // twice the real one, and nothing may move while the transfer is stopped.
    void transferScenarios_data()
    {
        // onDisk is the count already present before the first report.
        QTest::addColumn<QList<Phase>>("phases");
        QTest::addColumn<qint64>("onDisk");
        // 3000 * 1024 = 3072000 bytes a second.
        const qint64 limit = 3000 * 1024;
        // 200 MiB in four volumes, 72 % of it there before the launcher starts.
        QTest::newRow("restart with bytes present") << QList<Phase>{{60, limit, Phase::Running}} << qint64(151000000);
        QTest::newRow("pause and continue")
            << QList<Phase>{{20, limit, Phase::Running}, {5, 0, Phase::Paused}, {30, limit, Phase::Running}}
            << qint64(0);
        // 100000000 of 209715200 bytes present, then a five-minute stop before more arrives.
        QTest::newRow("long pause and continue")
            << QList<Phase>{{12, limit, Phase::Running}, {300, 0, Phase::Paused}, {30, limit, Phase::Running}}
            << qint64(100000000);
        // The publisher drops out: the engine pauses itself until it is back.
        QTest::newRow("outage, engine paused")
            << QList<Phase>{{15, limit, Phase::Running}, {40, 0, Phase::Paused}, {30, limit, Phase::Running}}
            << qint64(0);
        // Or the connections hang while the engine still calls it running.
        QTest::newRow("outage, nothing arrives")
            << QList<Phase>{{15, limit, Phase::Running}, {40, 0, Phase::Running}, {30, limit, Phase::Running}}
            << qint64(0);
        QTest::newRow("throttle lowered")
            << QList<Phase>{{20, limit, Phase::Running}, {40, 1000 * 1024, Phase::Running}} << qint64(0);
        // The rate rises eightfold, from 500 * 1024 to 4000 * 1024.
        QTest::newRow("throttle raised") << QList<Phase>{{20, 500 * 1024, Phase::Running},
                                                         {30, 4000 * 1024, Phase::Running}}
                                         << qint64(0);
        // Every 50 MiB the engine stops a moment between two files.
        QTest::newRow("between two files") << QList<Phase>{{17, limit, Phase::Running},
                                                           {0, 0, Phase::Paused},
                                                           {17, limit, Phase::Running},
                                                           {0, 0, Phase::Paused},
                                                           {17, limit, Phase::Running}}
                                           << qint64(0);
    }
    void transferScenarios()
    {
        QFETCH(QList<Phase>, phases);
        QFETCH(qint64, onDisk);
        // 200 MiB = 209715200 bytes.
        const qint64 total = 200LL * 1024 * 1024;
        ProgressPresentation presentation;
        qint64 now = 0;
        double received = double(onDisk);
        qint64 steadySince = 0; // when the current rate began, or -1 while stopped
        // Starting at -1 makes the first phase always count as a change of rate.
        qint64 currentRate = -1;
        int checkedSteady = 0;
        int jitter = 0;
        bool paused = false;
        for (const Phase &phase : phases) {
            // Pause and resume are called only when the state changes, and the view returned by
            // resume must already have a plausible speed.
            if (phase.state == Phase::Paused && !paused) {
                presentation.pause();
                paused = true;
            } else if (phase.state == Phase::Running && paused) {
                const ProgressPresentation::View view = presentation.resume();
                paused = false;
                checkSpeed(view, phase.rate);
            }
            // A paused phase has rate 0, so a pause also restarts the steady clock, and so does
            // the run after it.
            if (phase.rate != currentRate) {
                currentRate = phase.rate;
                steadySince = now;
            }
            const qint64 end = now + phase.seconds * 1000;
            while (now < end && received < total) {
                // The engine's timer is coarse: 930 to 1070 ms between reports.
                const qint64 step = 930 + (jitter++ * 37) % 141;
                now += step;
                if (!paused)
                    received = qMin(double(total), received + double(phase.rate) * double(step) / 1000.0);
                const ProgressPresentation::View view = presentation.update(qint64(received), total, now);
                // While stopped, by pause or by rate 0, the speed must read 0 and the time left
                // unknown.
                if (paused || phase.rate == 0) {
                    QCOMPARE(view.speedText, QStringLiteral("下载速度：0 B/s"));
                    QCOMPARE(view.remainText, QStringLiteral("未知"));
                    continue;
                }
                // The first speeds of a run, and every one after ten steady seconds.
                if (steadySince == 0 || now - steadySince >= 10000)
                    checkSpeed(view, phase.rate);
                if (now - steadySince >= 10000) {
                    const double real = (double(total) - received) / double(phase.rate);
                    const int shown = seconds(view.remainText);
                    // The clock shows whole seconds: the last ones get that much slack.
                    const double slack = qMax(real * 0.25, 1.5);
                    if (shown < real - slack || shown > real + slack)
                        QFAIL(qPrintable(QStringLiteral("%1 s after the rate changed: %2 shown, %3 s left")
                                             .arg((now - steadySince) / 1000)
                                             .arg(view.remainText)
                                             .arg(real, 0, 'f', 1)));
                    ++checkedSteady;
                }
            }
        }
        // More than five steady checks make sure the ten-second windows were actually reached.
        QVERIFY(checkedSteady > 5);
    }

    // Unpacking: a percentage from the archiver's first report on and a time
    // left from the rate of the percentages, once one and a half seconds tell it.
    void extracting()
    {
        // Times are given in milliseconds; the start at 50000 gives no percentage yet (-1).
        ProgressPresentation presentation;
        ProgressPresentation::ExtractView view = presentation.extractStarted(50000);
        QCOMPARE(view.storeText, QStringLiteral("下载完成，资源正在解压中，请耐心等候数分钟..."));
        QCOMPARE(view.remainText, QStringLiteral("未知"));
        QCOMPARE(view.percent, -1);
        view = presentation.extractUpdate(0, 50100);
        QCOMPARE(view.percent, 0);
        QCOMPARE(view.storeText, QStringLiteral("下载完成，资源正在解压中，请耐心等候数分钟... 0%"));
        QCOMPARE(view.remainText, QStringLiteral("未知"));
        // Only 1000 ms separates 1 % from the first report at 50100, less than the 1.5 s needed,
        // so the time left stays unknown.
        view = presentation.extractUpdate(1, 51100);
        QCOMPARE(view.storeText, QStringLiteral("下载完成，资源正在解压中，请耐心等候数分钟... 1%"));
        QCOMPARE(view.remainText, QStringLiteral("未知"));
        // One percent a second (a PPMd archive of 100 s).
        view = presentation.extractUpdate(10, 60100);
        // From 0 % at 50100 to 10 % at 60100 is 1 % a second, so the 90 % left shows 00:01:30.
        QCOMPARE(view.percent, 10);
        QCOMPARE(view.remainText, QStringLiteral("00:01:30"));
        view = presentation.extractUpdate(101, 60300);
        // 101 is out of range, so no percentage is shown.
        QCOMPARE(view.percent, -1);
        // A second attempt starts from the beginning: the rate is measured anew.
        view = presentation.extractUpdate(0, 70000);
        QCOMPARE(view.remainText, QStringLiteral("未知"));
        // 20 % in 10 s is 2 % a second, so 80 % left is 40 s.
        view = presentation.extractUpdate(20, 80000);
        QCOMPARE(view.remainText, QStringLiteral("00:00:40"));
    }

    // Only the text for true mentions a finished download.
    void verifyingText()
    {
        QCOMPARE(ProgressPresentation::verifyingText(true), QStringLiteral("下载完成，资源正在校验中..."));
        QVERIFY(!ProgressPresentation::verifyingText(false).contains(QStringLiteral("下载完成")));
    }

    // Only 0..100 are shown; anything outside gives -1.
    void extractPercent_data()
    {
        QTest::addColumn<int>("progress");
        QTest::addColumn<int>("shown");
        QTest::newRow("0") << 0 << 0;
        QTest::newRow("100") << 100 << 100;
        QTest::newRow("101") << 101 << -1;
        QTest::newRow("-1") << -1 << -1;
    }
    void extractPercent()
    {
        QFETCH(int, progress);
        QTEST(ProgressPresentation::extractPercent(progress), "shown");
    }

    // A stored 1 or 2 resumes downloading at 1, and so does 5. 4, 7 and 9 continue at 5. 6 and 10
    // settle at 6. 8 checks for an update first and sets no status. An empty value is stored as
    // initial. Everything else starts at 0.
    void resumePlan_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("storeInitial");
        QTest::addColumn<bool>("checkFirst");
        QTest::addColumn<bool>("setsStatus");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("continueDownload");
        QTest::newRow("nothing stored") << "" << true << false << true << 0 << false;
        QTest::newRow("0") << "0" << false << false << true << 0 << false;
        QTest::newRow("1") << "1" << false << false << true << 1 << true;
        QTest::newRow("2") << "2" << false << false << true << 1 << true;
        QTest::newRow("3") << "3" << false << false << true << 0 << false;
        QTest::newRow("4") << "4" << false << false << true << 5 << true;
        QTest::newRow("5 (unpacking interrupted)") << "5" << false << false << true << 1 << true;
        QTest::newRow("6") << "6" << false << false << true << 6 << false;
        QTest::newRow("7") << "7" << false << false << true << 5 << true;
        QTest::newRow("8") << "8" << false << true << false << 0 << false;
        QTest::newRow("9") << "9" << false << true << true << 5 << true;
        QTest::newRow("10") << "10" << false << false << true << 6 << false;
        QTest::newRow("11") << "11" << false << false << true << 0 << false;
        QTest::newRow("text") << "abc" << false << false << true << 0 << false;
    }
    void resumePlan()
    {
        QFETCH(QString, stored);
        const ResumePlan plan = ResumePlan::forStoredStatus(stored);
        QTEST(plan.storeInitialStatus, "storeInitial");
        QTEST(plan.checkGameUpdateFirst, "checkFirst");
        QTEST(plan.setsStatus, "setsStatus");
        QTEST(int(plan.status), "status");
        QTEST(plan.continueDownload, "continueDownload");
    }
};

// Only values are computed here, so no widget application is made.
QTEST_GUILESS_MAIN(TestPresentation)
#include "tst_presentation.moc"
