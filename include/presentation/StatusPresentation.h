#pragma once

#include "reporting/LauncherTypes.h"

#include <QString>

namespace Orvane {

// What the main window shows for each game status and what its two download
// buttons do. Pure decisions without widgets: the UI controller renders a Look,
// the main window carries out an action.
class StatusPresentation
{
public:
    // The widgets of the progress area whose visibility follows the status.
    enum Part : unsigned {
        ProgressBar = 1u << 0,
        StoreLabel = 1u << 1,
        SpeedLabel = 1u << 2,
        RemainTitle = 1u << 3,
        RemainValue = 1u << 4,
        ControlButton = 1u << 5,
        InstallPathLabel = 1u << 6,
        InstallDirButton = 1u << 7,
        RepairResultLabel = 1u << 8,
    };
    static constexpr unsigned kAllParts = 0x1ffu;
    static constexpr unsigned kDownloadParts =
        ProgressBar | StoreLabel | SpeedLabel | RemainTitle | RemainValue | ControlButton;

    enum class ControlState { Unchanged, Checked, Unchecked };

    struct Look
    {
        // false: a status without a look (3, unknown numbers); nothing changes.
        bool applies = false;
        QString buttonText;
        bool buttonEnabled = false;
        unsigned shown = 0; // every other part of kAllParts is hidden
        ControlState control = ControlState::Unchanged;
        QString storeText; // replaces the progress text when not null
        bool showInstallDir = false; // the path label shows the installation folder
        int progressValue = -1; // the progress bar's value, when not negative
        QString resultText; // the repair's result line, shown with RepairResultLabel
    };

    // The check and repair of the installed game's files. It is not a game
    // status: the status stays what it was, and the main window shows the
    // repair over the status's look.
    struct Repair
    {
        enum class Phase { Idle, Running, Finished, Cancelled };
        Phase phase = Phase::Idle;
        // While running: the last report (GameRepair::Stage, as reported).
        int stage = 0;
        qint64 done = 0;
        qint64 total = 0;
        // Once finished: files found damaged or missing, and those restored.
        int found = 0;
        int fixed = 0;
    };

    // Before the first status is known.
    static Look initialising();
    static Look lookFor(int status);
    // The status's look with a repair over it: while it runs, its stage owns
    // the progress area and the main button is disabled and says why; once it
    // has ended, the status's own look and a line with the result.
    static Look lookFor(int status, const Repair &repair);

    enum class RepairEvent { MainButtonClicked, OtherStatus, SameStatus };
    // What is left of the repair's display after the event: a running repair
    // stays; its result stays until the player's next click or another
    // status, and a status announced again (a version check after the game
    // closed) keeps it.
    static Repair repairAfter(const Repair &repair, RepairEvent event);

    enum class MainAction { None, StartDownload, PauseDownload, StartGame, StartUpdate };
    static MainAction mainAction(GameStatus status);

    enum class ControlAction { None, Pause, Resume };
    static ControlAction controlAction(GameStatus status);

    // The settings' "版本信息": the launcher numbered as in the window's title
    // (a stored 12 is 1.0.12), the game by its stored number, "未安装" while
    // none is installed (empty, 0 or not a number).
    static QString launcherVersionText(const QString &stored);
    static QString gameVersionText(const QString &stored);

    // The installation folder must stay where it is: files are being written,
    // unpacked or run from it.
    static bool installationBusy(GameStatus status);
};

} // namespace Orvane
