/*
 * Builds the tray icon's tooltip and the balloon notices shown when the game status changes or a
 * repair ends. toolTip names the status and, for transfers and unpacking, adds a percent.
 * statusChanged gives a notice only when a transfer or an unpacking ends. It tells success from
 * failure by the status that follows, and the update flag chooses update or install wording.
 */
#include "presentation/TrayPresentation.h"

namespace Orvane {

namespace {
const QString kLauncherName = QStringLiteral("Veyrun 启动器");

// The statuses that count as a running or paused transfer of game files.
bool isTransfer(GameStatus status)
{
    return status == Downloading || status == Updating || status == DownloadPaused;
}

// Every notice carries the launcher name as its title; failed marks the ones reporting a failure.
TrayPresentation::Notice notice(const QString &text, bool failed)
{
    TrayPresentation::Notice n;
    n.show = true;
    n.failed = failed;
    n.title = kLauncherName;
    n.text = text;
    return n;
}
} // namespace

QString TrayPresentation::toolTip(GameStatus status, int percent)
{
    QString state;
    bool advances = false;
    switch (status) {
    case NotInstalled: state = QStringLiteral("未安装游戏"); break;
    case Downloading:
        state = QStringLiteral("正在下载");
        advances = true;
        break;
    case Updating:
        state = QStringLiteral("正在更新");
        advances = true;
        break;
    case DownloadPaused:
        state = QStringLiteral("下载已暂停");
        advances = true;
        break;
    case Extracting:
        state = QStringLiteral("正在解压");
        advances = true;
        break;
    case Verifying: state = QStringLiteral("正在校验"); break;
    case VersionUnknown:
    case ReadyToPlay: state = QStringLiteral("可以开始游戏"); break;
    case UpdateAvailable: state = QStringLiteral("有新版本可更新"); break;
    case Playing: state = QStringLiteral("正在游戏"); break;
    }
    // A status value outside the switch leaves state empty, so the tooltip is just the launcher
    // name.
    if (state.isEmpty())
        return kLauncherName;
    QString text = kLauncherName + QStringLiteral(" - ") + state;
    // A percent outside 0..100 is left off, e.g. -1 while downloading gives only the name and the
    // state.
    if (advances && percent >= 0 && percent <= 100)
        text += QStringLiteral(" %1%").arg(percent);
    return text;
}

TrayPresentation::Notice TrayPresentation::statusChanged(GameStatus before, GameStatus after, bool update)
{
    // An unchanged status, or any transition not handled below, returns a default Notice.
    if (before == after)
        return {};
    // A transfer ends: its files are all there (unpacking follows), or the
    // engine gave up and the main button offers the work again.
    if (isTransfer(before)) {
        if (after == Extracting)
            return notice(update ? QStringLiteral("游戏更新下载完成，正在解压")
                                 : QStringLiteral("游戏下载完成，正在解压"),
                          false);
        if (after == NotInstalled || after == UpdateAvailable)
            return notice(update ? QStringLiteral("游戏更新失败，请打开启动器重试")
                                 : QStringLiteral("游戏下载失败，请打开启动器重试"),
                          true);
        return {};
    }
    if (before == Extracting) {
        if (after == ReadyToPlay)
            return notice(update ? QStringLiteral("游戏更新完成，可以开始游戏")
                                 : QStringLiteral("游戏安装完成，可以开始游戏"),
                          false);
        if (after == NotInstalled || after == UpdateAvailable)
            return notice(QStringLiteral("游戏解压失败，请打开启动器重试"), true);
    }
    return {};
}

TrayPresentation::Notice TrayPresentation::repairEnded(int found, int fixed)
{
    // A found count of 0 or less means nothing was wrong. Otherwise fixed at least found is full
    // success, e.g. 3 of 3, while 2 of 3 gives a failure notice.
    if (found <= 0)
        return notice(QStringLiteral("游戏文件校验完成，未发现问题"), false);
    if (fixed >= found)
        return notice(QStringLiteral("游戏文件修复完成，共修复 %1 个文件").arg(fixed), false);
    return notice(QStringLiteral("游戏文件修复未完成，请打开启动器重试"), true);
}

} // namespace Orvane
