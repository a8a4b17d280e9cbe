// What the tray icon says while the window is out of sight: the tooltip per
// status and progress, and which ends of work are told to the player.
#include "presentation/TrayPresentation.h"

#include <QtTest>

using namespace Orvane;
using TP = TrayPresentation;

// Tests TrayPresentation's static functions with data-driven rows. Statuses are written as plain
// ints and converted with GameStatus(int) only when a row is run.
class TestTrayPresentation : public QObject
{
    Q_OBJECT

private slots:
    // The percent rows probe the edges. 0 and 100 still print a percentage. -1 and 250 print none,
    // so only values from 0 to 100 are shown.
    void toolTip_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("percent");
        QTest::addColumn<QString>("text");
        QTest::newRow("downloading") << 1 << 45 << "Veyrun 启动器 - 正在下载 45%";
        QTest::newRow("downloading, nothing yet") << 1 << 0 << "Veyrun 启动器 - 正在下载 0%";
        QTest::newRow("downloading, done") << 1 << 100 << "Veyrun 启动器 - 正在下载 100%";
        // A progress of -1 means none is known, so the tooltip stops at the status words with no
        // trailing number.
        QTest::newRow("downloading, unknown") << 1 << -1 << "Veyrun 启动器 - 正在下载";
        // A value above 100 is dropped like an unknown one rather than clamped to 100.
        QTest::newRow("downloading, nonsense") << 1 << 250 << "Veyrun 启动器 - 正在下载";
        QTest::newRow("updating") << 7 << 12 << "Veyrun 启动器 - 正在更新 12%";
        QTest::newRow("paused") << 2 << 60 << "Veyrun 启动器 - 下载已暂停 60%";
        QTest::newRow("extracting") << 5 << 30 << "Veyrun 启动器 - 正在解压 30%";
        // Work that does not advance, or no work: no percentage, even a stale one.
        QTest::newRow("not installed") << 0 << 45 << "Veyrun 启动器 - 未安装游戏";
        // Ready is given a 100 and still shows no number, so the percentage is ignored for
        // statuses that do not advance.
        QTest::newRow("ready") << 6 << 100 << "Veyrun 启动器 - 可以开始游戏";
        QTest::newRow("version unknown") << 4 << -1 << "Veyrun 启动器 - 可以开始游戏";
        QTest::newRow("update available") << 8 << -1 << "Veyrun 启动器 - 有新版本可更新";
        QTest::newRow("verifying") << 9 << 50 << "Veyrun 启动器 - 正在校验";
        QTest::newRow("playing") << 10 << -1 << "Veyrun 启动器 - 正在游戏";
        // A status with no wording of its own falls back to the bare title, and its percent is
        // ignored.
        QTest::newRow("unknown status") << 3 << 45 << "Veyrun 启动器";
    }
    // The whole string is compared, so the separator and the spacing before the percent sign
    // matter as much as the words.
    void toolTip()
    {
        QFETCH(int, status);
        QFETCH(int, percent);
        QFETCH(QString, text);
        QCOMPARE(TP::toolTip(GameStatus(status), percent), text);
    }

    // before/after are the two statuses of one change. update picks install or update wording.
    // show says whether a notice is given, and failed and text are only checked when it is.
    void noticeOnStatusChange_data()
    {
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        QTest::addColumn<bool>("update");
        QTest::addColumn<bool>("show");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QString>("text");
        // A transfer ends: all files there, or given up.
        QTest::newRow("download done") << 1 << 5 << false << true << false << "游戏下载完成，正在解压";
        QTest::newRow("update download done") << 7 << 5 << true << true << false << "游戏更新下载完成，正在解压";
        QTest::newRow("resumed download done") << 2 << 5 << false << true << false << "游戏下载完成，正在解压";
        // A transfer counts as given up when it drops back to a status that is not work. With
        // update set, the 1 → 8 row gets the update-failure text.
        QTest::newRow("download given up") << 1 << 0 << false << true << true << "游戏下载失败，请打开启动器重试";
        QTest::newRow("update given up") << 1 << 8 << true << true << true << "游戏更新失败，请打开启动器重试";
        // Unpacking ends.
        QTest::newRow("installed") << 5 << 6 << false << true << false << "游戏安装完成，可以开始游戏";
        QTest::newRow("updated") << 5 << 6 << true << true << false << "游戏更新完成，可以开始游戏";
        // The unpacking-failure text is the same with or without the update flag.
        QTest::newRow("unpacking failed") << 5 << 0 << false << true << true << "游戏解压失败，请打开启动器重试";
        QTest::newRow("update unpacking failed") << 5 << 8 << true << true << true << "游戏解压失败，请打开启动器重试";
        // Not an end of work: nothing to tell.
        QTest::newRow("paused") << 1 << 2 << false << false << false << QString();
        QTest::newRow("resumed") << 2 << 1 << false << false << false << QString();
        QTest::newRow("update continues as download") << 7 << 1 << true << false << false << QString();
        QTest::newRow("download starts") << 0 << 1 << false << false << false << QString();
        QTest::newRow("game starts") << 6 << 10 << false << false << false << QString();
        QTest::newRow("game ends") << 10 << 6 << false << false << false << QString();
        // An unchanged status gives no notice, even one that is an end state elsewhere.
        QTest::newRow("same status") << 5 << 5 << false << false << false << QString();
    }
    // Returns early when no notice is expected, because the other fields of a hidden notice are
    // not pinned down. Every shown notice must carry the same title.
    void noticeOnStatusChange()
    {
        QFETCH(int, before);
        QFETCH(int, after);
        QFETCH(bool, update);
        QFETCH(bool, show);
        QFETCH(bool, failed);
        QFETCH(QString, text);
        const TP::Notice notice = TP::statusChanged(GameStatus(before), GameStatus(after), update);
        QCOMPARE(notice.show, show);
        if (!show)
            return;
        QCOMPARE(notice.failed, failed);
        QCOMPARE(notice.title, QString("Veyrun 启动器"));
        QCOMPARE(notice.text, text);
    }

    // repairEnded(found, fixed) fails when fixed is below found. Zero found gives the no-problem
    // text. In the all-restored row the count in the text is 3, matching both columns.
    void noticeOnRepairEnd_data()
    {
        QTest::addColumn<int>("found");
        QTest::addColumn<int>("fixed");
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing damaged") << 0 << 0 << false << "游戏文件校验完成，未发现问题";
        QTest::newRow("all restored") << 3 << 3 << false << "游戏文件修复完成，共修复 3 个文件";
        QTest::newRow("some left") << 3 << 1 << true << "游戏文件修复未完成，请打开启动器重试";
        QTest::newRow("gave up") << 2 << 0 << true << "游戏文件修复未完成，请打开启动器重试";
    }
    void noticeOnRepairEnd()
    {
        QFETCH(int, found);
        QFETCH(int, fixed);
        QFETCH(bool, failed);
        QFETCH(QString, text);
        // A repair end always produces a visible notice, whichever row is run.
        const TP::Notice notice = TP::repairEnded(found, fixed);
        QVERIFY(notice.show);
        QCOMPARE(notice.failed, failed);
        QCOMPARE(notice.text, text);
    }
};

// No application object is created, so TrayPresentation must work without one.
QTEST_APPLESS_MAIN(TestTrayPresentation)
#include "tst_traypresentation.moc"
