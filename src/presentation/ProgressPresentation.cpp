#include "presentation/ProgressPresentation.h"

#include "platform/Utils.h"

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
const QString kExtractingText = QStringLiteral("下载完成，资源正在解压中，请耐心等候数分钟...");

QString clockText(qint64 seconds)
{
    // Less than a second left still shows one; a day or more wraps like a clock.
    if (seconds <= 0)
        return QStringLiteral("00:00:01");
    return QTime(0, 0).addSecs(int(seconds % 86400)).toString(QStringLiteral("hh:mm:ss"));
}
} // namespace

ProgressPresentation::View ProgressPresentation::update(qint64 bytesReceived, qint64 bytesTotal, qint64 nowMs)
{
    bool noNewBytes = false;
    if (m_paused) {
        noNewBytes = true;
    } else if (!m_haveLast || bytesTotal != m_lastTotal || bytesReceived < m_lastBytes) {
        // The first report of a run, or of another download (an update after
        // an install, a file fetched again): what it counts was there before
        // it and is the baseline, not a transfer.
        if (bytesTotal != m_lastTotal || bytesReceived < m_lastBytes)
            m_intervals.clear();
        m_haveLast = true;
    } else {
        const qint64 elapsed = nowMs - m_lastMs;
        const qint64 delta = bytesReceived - m_lastBytes;
        noNewBytes = delta == 0;
        if (elapsed > 0) {
            m_intervals.append({elapsed, delta});
            // Keep just enough of the latest transfer time to fill the window.
            qint64 kept = measuredMs();
            while (m_intervals.size() > 1 && kept - m_intervals.first().ms >= kWindowMs) {
                kept -= m_intervals.first().ms;
                m_intervals.removeFirst();
            }
        }
    }
    m_lastBytes = bytesReceived;
    m_lastMs = nowMs;
    m_lastTotal = bytesTotal;
    return viewFor(bytesReceived, bytesTotal, noNewBytes);
}

ProgressPresentation::View ProgressPresentation::pause()
{
    m_paused = true;
    m_haveLast = false;
    return viewFor(m_lastBytes, m_lastTotal, true);
}

ProgressPresentation::View ProgressPresentation::resume()
{
    m_paused = false;
    m_haveLast = false;
    return viewFor(m_lastBytes, m_lastTotal, false);
}

bool ProgressPresentation::isPaused() const
{
    return m_paused;
}

qint64 ProgressPresentation::measuredMs() const
{
    qint64 ms = 0;
    for (const Interval &interval : m_intervals)
        ms += interval.ms;
    return ms;
}

double ProgressPresentation::bytesPerSecond() const
{
    const qint64 ms = measuredMs();
    if (ms < kMinimumMeasureMs)
        return -1.0;
    qint64 bytes = 0;
    for (const Interval &interval : m_intervals)
        bytes += interval.bytes;
    return double(bytes) * 1000.0 / double(ms);
}

ProgressPresentation::View ProgressPresentation::viewFor(qint64 bytesReceived, qint64 bytesTotal, bool noNewBytes) const
{
    View view;
    // A report without a total (nothing announced yet) shows 0 % rather than
    // dividing by zero.
    view.percent = bytesTotal > 0 ? qRound(double(bytesReceived) / double(bytesTotal) * 100.0) : 0;
    view.storeText = QStringLiteral("下载游戏资源中： %1% (%2/%3)")
                         .arg(view.percent)
                         .arg(sizeText(bytesReceived), sizeText(bytesTotal));
    if (noNewBytes) {
        // Nothing moves: a speed would be a memory and a time left a guess.
        view.speedText = kSpeedCaption + QStringLiteral("0 B/s");
        view.remainText = kUnknown;
        return view;
    }
    const double rate = bytesTotal > 0 ? bytesPerSecond() : -1.0;
    if (rate < 0) {
        // Too little transfer seen yet to tell a speed (also a transfer that
        // starts before its first report): no figure rather than a 0 that
        // reads as a stalled download.
        view.speedText = kSpeedCaption;
        view.remainText = kUnknown;
        return view;
    }
    if (rate < 1.0) {
        view.speedText = kSpeedCaption + QStringLiteral("0 B/s");
        view.remainText = kUnknown;
        return view;
    }
    const qint64 speed = qint64(rate);
    view.speedText = kSpeedCaption + sizeText(speed / 1000 * 1000) + QStringLiteral("/s");
    view.remainText = clockText(qint64(double(qMax<qint64>(0, bytesTotal - bytesReceived)) / rate));
    return view;
}

QString ProgressPresentation::verifyingText(bool downloadComplete)
{
    return downloadComplete ? QStringLiteral("下载完成，资源正在校验中...")
                            : QStringLiteral("正在校验已下载的资源，完成后继续下载...");
}

ProgressPresentation::ExtractView ProgressPresentation::extractStarted(qint64 nowMs)
{
    m_extractStartMs = nowMs;
    m_extractStartPercent = -1;
    m_extractLastPercent = -1;
    ExtractView view;
    view.storeText = kExtractingText;
    view.remainText = kUnknown;
    return view;
}

ProgressPresentation::ExtractView ProgressPresentation::extractUpdate(int progress, qint64 nowMs)
{
    ExtractView view;
    view.percent = extractPercent(progress);
    if (view.percent < 0)
        return view;
    if (m_extractStartPercent < 0 || view.percent < m_extractLastPercent) {
        // The first percentage of a run (or of a second attempt) is where the
        // rate is measured from.
        m_extractStartPercent = view.percent;
        m_extractStartMs = nowMs;
    }
    m_extractLastPercent = view.percent;
    view.storeText = kExtractingText + QStringLiteral(" %1%").arg(view.percent);
    const qint64 elapsed = nowMs - m_extractStartMs;
    const int done = view.percent - m_extractStartPercent;
    if (elapsed < kExtractMeasureMs || done <= 0) {
        view.remainText = kUnknown;
        return view;
    }
    const double percentPerSecond = double(done) * 1000.0 / double(elapsed);
    view.remainText = clockText(qint64(double(100 - view.percent) / percentPerSecond));
    return view;
}

int ProgressPresentation::extractPercent(int progress)
{
    return progress >= 0 && progress <= 100 ? progress : -1;
}

ProgressPresentation::View ProgressPresentation::repairProgress(int stage, qint64 done, qint64 total)
{
    // The stages of GameRepair::Stage, in order.
    static const char *const texts[] = {"正在校验游戏文件 %1%", "正在下载修复所需的文件 %1%", "正在修复游戏文件 %1%",
                                        "正在复查修复的文件 %1%"};
    View view;
    if (stage < 0 || stage >= int(sizeof texts / sizeof *texts)) {
        view.percent = -1;
        return view;
    }
    view.percent = total > 0 ? int(qBound<qint64>(0, done * 100 / total, 100)) : 0;
    view.storeText = QString::fromUtf8(texts[stage]).arg(view.percent);
    return view;
}

} // namespace Orvane
