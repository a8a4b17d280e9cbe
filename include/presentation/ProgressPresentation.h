#pragma once

#include <QList>
#include <QString>

namespace Orvane {

// Turns the downloader's progress reports (about one a second, plus one after
// each file) and the archiver's percentages into the texts of the progress
// area: percentage, byte counts, speed and remaining time.
//
// Every report carries the time it was heard (a monotonic clock in
// milliseconds; tests drive it by hand). The speed is measured from the bytes
// that arrived between two reports while the transfer ran, over the last few
// seconds of transfer: bytes that were on the disk before (a restart, a
// continue) are a baseline and never count as speed, and the time spent
// paused, stopped or cut off counts neither as time nor as bytes.
class ProgressPresentation
{
public:
    struct View
    {
        int percent = 0;
        QString storeText; // "下载游戏资源中： 50% (4.77 MB/9.54 MB)"
        QString speedText; // "下载速度：4.77 MB/s"; only the caption while nothing is measured yet
        QString remainText; // "00:00:07", "未知"
    };

    struct ExtractView
    {
        int percent = -1; // -1: leave the bar as it is
        QString storeText; // "下载完成，资源正在解压中，请耐心等候数分钟... 45%"
        QString remainText; // from the unpacking rate, "未知" until one is known
    };

    // A report of the download engine heard at `nowMs`.
    View update(qint64 bytesReceived, qint64 bytesTotal, qint64 nowMs);

    // The transfer stopped (paused by the player, between two files, after an
    // error): speed 0 and an unknown time left until it runs again.
    View pause();
    // The transfer runs again: the next report is a new baseline; until it
    // comes the speed measured before the pause stands.
    View resume();
    bool isPaused() const;

    // The text of the check of the packages: "download complete" only when
    // every byte of the download is present.
    static QString verifyingText(bool downloadComplete);

    // Unpacking starts at `nowMs`: no percentage and no time left yet.
    ExtractView extractStarted(qint64 nowMs);
    // An archiver percentage heard at `nowMs`; out of range leaves everything.
    ExtractView extractUpdate(int progress, qint64 nowMs);

    // An unpacking percentage to show, or -1 when it is out of range.
    static int extractPercent(int progress);

    // A report of the game files' check and repair (stage: GameRepair::Stage;
    // done/total: bytes, or percent while unpacking) as the percentage and
    // the stage's text ("正在校验游戏文件 37%"); only those two are set.
    // percent -1 and a null text for a stage this launcher does not know.
    static View repairProgress(int stage, qint64 done, qint64 total);

    // The speed is the mean over this much transfer time.
    static constexpr qint64 kWindowMs = 6000;
    // Less transfer time than this measures nothing that could be shown.
    static constexpr qint64 kMinimumMeasureMs = 800;
    // The unpacking rate needs this much time after its first percentage.
    static constexpr qint64 kExtractMeasureMs = 1500;

private:
    struct Interval
    {
        qint64 ms;
        qint64 bytes;
    };

    View viewFor(qint64 bytesReceived, qint64 bytesTotal, bool noNewBytes) const;
    double bytesPerSecond() const;
    qint64 measuredMs() const;

    bool m_haveLast = false; // a report of the running transfer to measure from
    qint64 m_lastBytes = 0;
    qint64 m_lastMs = 0;
    qint64 m_lastTotal = 0;
    bool m_paused = false;
    QList<Interval> m_intervals;

    qint64 m_extractStartMs = -1;
    int m_extractStartPercent = -1;
    int m_extractLastPercent = -1;
};

} // namespace Orvane
