#pragma once

#include "reporting/LauncherTypes.h"

namespace Orvane {

// The one place that decides how the game's status changes: the status now
// and what happened give the next status, or a refusal. Start-up findings,
// the player's intents and the reports of the work under way all pass here,
// so that no finding can override work that owns the status (a version
// check offering a fresh download of what a resumed download is fetching,
// a second download over a first one).
class GameStatusMachine
{
public:
    enum class Event {
        // Start-up, from the status the last run stored.
        RestoredNotInstalled,
        RestoredInstalled,
        // What a version check found about the installed game.
        NewerVersionFound,
        VersionCurrent,
        NewestVersionUnknown,
        GameFolderMissing,
        // The player's intents.
        InstallRequested,
        UpdateRequested,
        PauseRequested,
        ContinueRequested,
        // The installation at work.
        DownloadNotStarted, // an install or update click that started nothing
        ResumeCheckStarted, // the packages of an interrupted download are checked
        NothingToResume,
        TransferRunning,
        TransferPaused,
        TransferStopped,
        DownloadGaveUp,
        UnpackStarted,
        Unpacked,
        InstallFailed,
        // The game.
        GameStarted,
        GameEnded,
        GameMissing,
    };

    // What the table needs to know beyond the status: after a download that
    // gave up, the player is offered an update while an older game is still
    // installed, else a fresh download.
    struct Context
    {
        bool olderGameInstalled = false;
    };

    struct Decision
    {
        bool accepted = false;
        GameStatus status = NotInstalled; // the next status; the current one when refused
    };

    static Decision decide(GameStatus current, Event event, const Context &context);
    static Decision decide(GameStatus current, Event event);
    // Start-up and version-check findings: the only events the start-up
    // sends; everything else comes from the installation itself or from the
    // player's intents.
    static bool isFinding(Event event);
    // The status belongs to work under way (a download, its check, the
    // unpacking, the running game): findings do not change it.
    static bool isBusy(GameStatus status);
    static const char *name(Event event);
};

} // namespace Orvane
