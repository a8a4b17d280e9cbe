#pragma once

#include <QList>
#include <QString>

namespace Orvane {

// Turns the downloader's progress reports (about one a second, plus one after
// each file) into the texts of the progress area: percentage, byte counts,
// speed and remaining time. The difference between two reports counts as the
// bytes of one second; the remaining time uses the mean of the last ten.
class ProgressPresentation
{
public:
    struct View
    {
        int percent = 0;
        QString storeText;  // "下载游戏资源中： 50% (4.77 MB/9.54 MB)"
        QString speedText;  // "下载速度：4.77 MB/s"
        QString remainText; // "00:00:01", "未知"
    };

    View update(qint64 bytesReceived, qint64 bytesTotal);

    // An unpacking percentage to show, or -1 when it is out of range.
    static int extractPercent(int progress);

    // A report of the game files' check and repair (stage: GameRepair::Stage;
    // done/total: bytes, or percent while unpacking) as the percentage and
    // the stage's text ("正在校验游戏文件 37%"); only those two are set.
    // percent -1 and a null text for a stage this launcher does not know.
    static View repairProgress(int stage, qint64 done, qint64 total);

    static constexpr int kSampleCount = 10;

private:
    qint64 m_lastBytesReceived = 0;
    QList<qint64> m_speedSamples;
};

} // namespace Orvane
