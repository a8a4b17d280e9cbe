/*
 * Maps a game status, optionally combined with a repair's progress, to how the main window should
 * look: button text and enabled state, which widgets show, and the progress and result texts.
 * lookFor(status) builds the base look, and lookFor(status, repair) lays a running repair or its
 * outcome over it. repairAfter decides whether repair state survives an event. Separate helpers
 * pick what a main-button or control click means for a status, and format the stored launcher and
 * game version numbers.
 */
#include "presentation/StatusPresentation.h"

#include "installer/GameStatusMachine.h"
#include "presentation/ProgressPresentation.h"

namespace Orvane {

// The look used before any status is known: a disabled button that only says it is initialising.
StatusPresentation::Look StatusPresentation::initialising()
{
    Look look;
    look.applies = true;
    look.buttonText = QStringLiteral("正在初始化");
    look.buttonEnabled = false;
    return look;
}

// Each listed status fills in only its own fields over Look's defaults, so anything it does not
// set keeps the default value.
StatusPresentation::Look StatusPresentation::lookFor(int status)
{
    Look look;
    look.applies = true;
    switch (status) {
    case NotInstalled:
        look.buttonText = QStringLiteral("获得游戏");
        look.buttonEnabled = true;
        look.shown = InstallPathLabel | InstallDirButton;
        look.showInstallDir = true;
        break;
    // A running download or update leaves the button disabled and the control unchecked; the
    // paused case below differs only in enabling the button and checking the control.
    case Downloading:
    case Updating:
        look.buttonText = QStringLiteral("正在下载");
        look.shown = kDownloadParts;
        look.control = ControlState::Unchecked;
        break;
    case DownloadPaused:
        look.buttonText = QStringLiteral("正在下载");
        look.buttonEnabled = true;
        look.shown = kDownloadParts;
        look.control = ControlState::Checked;
        break;
    case VersionUnknown:
    case ReadyToPlay:
        look.buttonText = QStringLiteral("开始游戏");
        look.buttonEnabled = true;
        break;
    case Extracting:
        look.buttonText = QStringLiteral("正在解压");
        look.shown = ProgressBar | StoreLabel;
        look.storeText = QStringLiteral("下载完成，资源正在解压中，请耐心等候数分钟...");
        break;
    case UpdateAvailable:
        look.buttonText = QStringLiteral("更新游戏");
        look.buttonEnabled = true;
        look.showInstallDir = true; // kept current although the label is hidden
        break;
    case Verifying:
        look.buttonText = QStringLiteral("正在校验");
        look.shown = ProgressBar | StoreLabel;
        look.storeText = QStringLiteral("下载完成，资源正在校验中...");
        break;
    case Playing:
        look.buttonText = QStringLiteral("正在游戏");
        look.buttonEnabled = true;
        break;
    // An unknown status value yields a default Look, not the partly filled one; lookFor(status,
    // repair) returns such a look unchanged when its applies flag is not set.
    default: return Look();
    }
    return look;
}

// Starts from the status look and changes it only for a known status and a repair that is not
// idle.
StatusPresentation::Look StatusPresentation::lookFor(int status, const Repair &repair)
{
    Look look = lookFor(status);
    if (!look.applies)
        return look;
    switch (repair.phase) {
    case Repair::Phase::Idle: break;
    case Repair::Phase::Running: {
        // The game must not start from files being rewritten; a button that
        // looked ready would take a click and do nothing.
        look.buttonText = QStringLiteral("正在修复");
        look.buttonEnabled = false;
        look.shown = ProgressBar | StoreLabel;
        // The progress text and percent come from the shared progress formatting, fed the current
        // stage and the done and total counts.
        const ProgressPresentation::View view =
            ProgressPresentation::repairProgress(repair.stage, repair.done, repair.total);
        look.storeText = view.storeText;
        look.progressValue = view.percent;
        break;
    }
    case Repair::Phase::Finished:
    case Repair::Phase::Cancelled:
        // A status that fills the progress area keeps it: the line would
        // sit over its bar.
        if (look.shown & (ProgressBar | StoreLabel))
            break;
        // Cancelled wins over any counts. Zero found means the files are intact. Fixed at least
        // found means all were repaired, e.g. found 3, fixed 3 reports 3 files fixed. Fixed 2 of 3
        // asks the user to retry.
        if (repair.phase == Repair::Phase::Cancelled)
            look.resultText = QStringLiteral("游戏文件校验已取消");
        else if (repair.found == 0)
            look.resultText = QStringLiteral("游戏文件完好");
        else if (repair.fixed >= repair.found)
            look.resultText = QStringLiteral("已修复 %1 个文件").arg(repair.found);
        else
            look.resultText = QStringLiteral("修复未完成，请重试");
        look.shown |= RepairResultLabel;
        break;
    }
    return look;
}

// A running repair is kept whatever the event, and a finished or cancelled one survives only
// SameStatus. Every other case resets to a default Repair, which clears a shown result.
StatusPresentation::Repair StatusPresentation::repairAfter(const Repair &repair, RepairEvent event)
{
    if (repair.phase == Repair::Phase::Running || event == RepairEvent::SameStatus)
        return repair;
    return Repair();
}

// Only four statuses give the main button an action. DownloadPaused returns None here; its resume
// comes from controlAction.
StatusPresentation::MainAction StatusPresentation::mainAction(GameStatus status)
{
    switch (status) {
    case NotInstalled: return MainAction::StartDownload;
    case Downloading: return MainAction::PauseDownload;
    case ReadyToPlay: return MainAction::StartGame;
    case UpdateAvailable: return MainAction::StartUpdate;
    default: return MainAction::None;
    }
}

StatusPresentation::ControlAction StatusPresentation::controlAction(GameStatus status)
{
    switch (status) {
    case Downloading:
    case Updating: return ControlAction::Pause;
    case DownloadPaused: return ControlAction::Resume;
    default: return ControlAction::None;
    }
}

bool StatusPresentation::installationBusy(GameStatus status)
{
    // The installer's own rule: the window calls busy what the status
    // machine protects from findings.
    return GameStatusMachine::isBusy(status);
}

// A non-numeric stored text converts to 0, which shows as version 1.0.0.
QString StatusPresentation::launcherVersionText(const QString &stored)
{
    return QStringLiteral("启动器版本：1.0.%1").arg(stored.toULongLong());
}

QString StatusPresentation::gameVersionText(const QString &stored)
{
    // A value of 0, from an empty or non-numeric text, is shown as not installed.
    const quint64 version = stored.toULongLong();
    return version == 0 ? QStringLiteral("游戏版本：未安装") : QStringLiteral("游戏版本：%1").arg(version);
}

} // namespace Orvane
