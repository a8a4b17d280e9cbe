/*
 * Turns byte counts and repair stages into the percentage and texts a progress view shows. update
 * keeps state between calls: the byte count last seen, and a window of at most kSampleCount recent
 * per-report deltas whose average drives the remaining-time estimate.
 */
#include "ProgressPresentation.h"

#include "Utils.h"

#include <QTime>
#include <QtMath>

namespace Orvane {

namespace {
QString sizeText(qint64 bytes)
{
    return Utils::FormatSize(bytes, 2);
}
const QString kSpeedCaption = QStringLiteral("下载速度：");
const QString kUnknown = QStringLiteral("未知");
} // namespace

ProgressPresentation::View ProgressPresentation::update(qint64 bytesReceived, qint64 bytesTotal)
{
    View view;
    // A report without a total (nothing announced yet) shows 0 % rather than
    // dividing by zero.
    view.percent = bytesTotal > 0 ? qRound(double(bytesReceived) / double(bytesTotal) * 100.0) : 0;
    view.storeText = QStringLiteral("下载游戏资源中： %1% (%2/%3)")
                         .arg(view.percent)
                         .arg(sizeText(bytesReceived), sizeText(bytesTotal));

    const qint64 delta = bytesReceived - m_lastBytesReceived;
    if (delta < 0) {
        // Fewer bytes than before: a new download (an update after an
        // install) or a file that is fetched again. Start measuring afresh
        // instead of showing a negative speed.
        m_lastBytesReceived = bytesReceived;
        m_speedSamples.clear();
        view.remainText = kUnknown;
        view.speedText = kSpeedCaption + sizeText(0) + QStringLiteral("/s");
        return view;
    }

    m_speedSamples.append(delta);
    while (m_speedSamples.size() > kSampleCount)
        m_speedSamples.removeFirst();

    if (delta == 0) {
        view.remainText = kUnknown;
        view.speedText = kSpeedCaption + QStringLiteral("0 B/s");
        return view;
    }

    // The shown speed is the latest delta rounded down to whole thousands of bytes, so 12345 is
    // shown as sizeText(12000); the estimate below uses the averaged window instead.
    const QString speed = sizeText(delta / 1000 * 1000);
    m_lastBytesReceived = bytesReceived;
    qint64 sum = 0;
    for (qint64 sample : qAsConst(m_speedSamples))
        sum += sample;
    const double average = double(sum) / double(m_speedSamples.size());
    // For example, samples of 1000 and 3000 average 2000, so 10000 bytes left gives 5 seconds,
    // shown as 00:00:05; a longer estimate wraps at one day because of the modulo.
    const qint64 seconds = average > 0 ? qint64((bytesTotal - bytesReceived) / average) : 0;
    view.remainText = seconds > 0 ? QTime(0, 0).addSecs(int(seconds % 86400)).toString(QStringLiteral("hh:mm:ss"))
                                  : QStringLiteral("00:00:01");
    view.speedText = kSpeedCaption + speed + QStringLiteral("/s");
    return view;
}

int ProgressPresentation::extractPercent(int progress)
{
    // Passes 0 to 100 through unchanged and maps anything else to -1.
    return progress >= 0 && progress <= 100 ? progress : -1;
}

ProgressPresentation::View ProgressPresentation::repairProgress(int stage, qint64 done, qint64 total)
{
    // The stages of GameRepair::Stage, in order.
    static const char *const texts[] = {"正在校验游戏文件 %1%", "正在下载修复所需的文件 %1%", "正在修复游戏文件 %1%",
                                        "正在复查修复的文件 %1%"};
    View view;
    // An unknown stage gives percent -1 and leaves the texts empty.
    if (stage < 0 || stage >= int(sizeof texts / sizeof *texts)) {
        view.percent = -1;
        return view;
    }
    // Integer division floors, so 3 of 8 gives 37; qBound keeps a done count above total at 100.
    view.percent = total > 0 ? int(qBound<qint64>(0, done * 100 / total, 100)) : 0;
    view.storeText = QString::fromUtf8(texts[stage]).arg(view.percent);
    return view;
}

} // namespace Orvane
