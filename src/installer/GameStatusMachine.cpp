/*
 * Decides whether an event may change a game's status, and to which status, from nothing but the
 * current status, the event and a small context. decide answers with a Decision that pairs an
 * accepted flag with a status; a refusal carries the current status unchanged, so a caller can
 * always take the status from the decision. isBusy splits statuses into idle ones and ones owned
 * by running work, and the findings that isFinding picks out are applied only when idle. name
 * gives every event a readable label for logs.
 */
#include "installer/GameStatusMachine.h"

namespace Orvane {

namespace {

using Event = GameStatusMachine::Event;
using Decision = GameStatusMachine::Decision;

// Builds an accepted decision that moves to `status`.
Decision to(GameStatus status)
{
    return {true, status};
}

// Verifying and Extracting are not transfers, so the events that also accept them test them
// separately.
bool isTransfer(GameStatus status)
{
    return status == Downloading || status == Updating || status == DownloadPaused;
}

} // namespace

// Any status not listed here counts as idle, for example NotInstalled, ReadyToPlay,
// UpdateAvailable and VersionUnknown.
bool GameStatusMachine::isBusy(GameStatus status)
{
    switch (status) {
    case Downloading:
    case DownloadPaused:
    case Extracting:
    case Updating:
    case Verifying:
    case Playing: return true;
    default: return false;
    }
}

// True for exactly the events that decide applies only when the status is idle.
bool GameStatusMachine::isFinding(Event event)
{
    switch (event) {
    case Event::RestoredNotInstalled:
    case Event::RestoredInstalled:
    case Event::NewerVersionFound:
    case Event::VersionCurrent:
    case Event::NewestVersionUnknown:
    case Event::GameFolderMissing: return true;
    default: return false;
    }
}

GameStatusMachine::Decision GameStatusMachine::decide(GameStatus current, Event event, const Context &context)
{
    // A refusal still reports the current status, so applying decision.status after a refusal
    // changes nothing.
    const Decision refused{false, current};
    const bool idle = !isBusy(current);
    switch (event) {
    // A finding describes the installed game; while work owns the status
    // (a resumed download being checked, a transfer, the unpacking, the
    // game) it is kept for the next check, never applied over the work.
    case Event::RestoredNotInstalled:
    case Event::GameFolderMissing: return idle ? to(NotInstalled) : refused;
    case Event::RestoredInstalled:
    case Event::VersionCurrent: return idle ? to(ReadyToPlay) : refused;
    case Event::NewerVersionFound: return idle ? to(UpdateAvailable) : refused;
    case Event::NewestVersionUnknown: return idle ? to(VersionUnknown) : refused;

    // One download at a time, started only from what the main button offers.
    case Event::InstallRequested: return current == NotInstalled ? to(Downloading) : refused;
    case Event::UpdateRequested: return current == UpdateAvailable ? to(Updating) : refused;
    // Takes back a request whose download never began: Downloading returns to NotInstalled and
    // Updating returns to UpdateAvailable.
    case Event::DownloadNotStarted:
        if (current == Downloading)
            return to(NotInstalled);
        if (current == Updating)
            return to(UpdateAvailable);
        return refused;
    // An update that is paused becomes DownloadPaused like a first install, and ContinueRequested
    // then leads to Downloading in both cases.
    case Event::PauseRequested: return current == Downloading || current == Updating ? to(DownloadPaused) : refused;
    case Event::ContinueRequested: return current == DownloadPaused ? to(Downloading) : refused;

    // A resumption starts from what start-up restored, never over work.
    case Event::ResumeCheckStarted: return idle ? to(Verifying) : refused;
    // Also accepted from Verifying, the status that ResumeCheckStarted set while the check ran.
    case Event::NothingToResume: return idle || current == Verifying ? to(NotInstalled) : refused;
    // An Updating or paused transfer shows as Downloading once the engine reports it running.
    case Event::TransferRunning: return isTransfer(current) || current == Verifying ? to(Downloading) : refused;
    case Event::TransferPaused:
    case Event::TransferStopped:
        // Also the end of a queue that finished: the unpacking that follows
        // owns the status, which the engine's stop must not turn back.
        return isTransfer(current) ? to(DownloadPaused) : refused;
    // The context picks the fallback: giving up while Downloading with an older game installed
    // leads to UpdateAvailable, and without one it leads to NotInstalled.
    case Event::DownloadGaveUp:
        if (isTransfer(current) || current == Verifying)
            return to(context.olderGameInstalled ? UpdateAvailable : NotInstalled);
        return refused;
    case Event::UnpackStarted:
        // Accepting Extracting lets an unpacking that was left in that status start again.
        return isTransfer(current) || current == Verifying || current == Extracting ? to(Extracting) : refused;
    case Event::Unpacked: return current == Extracting ? to(ReadyToPlay) : refused;
    case Event::InstallFailed:
        return current == Extracting || isTransfer(current) || current == Verifying ? to(NotInstalled) : refused;

    // Both accept Playing as well as idle statuses, so a repeated start or an end that arrives
    // without a start still settles the status.
    case Event::GameStarted: return idle || current == Playing ? to(Playing) : refused;
    case Event::GameEnded: return idle || current == Playing ? to(ReadyToPlay) : refused;
    case Event::GameMissing: return idle ? to(NotInstalled) : refused;
    }
    // Reached only by a value outside the enumeration, which is refused.
    return refused;
}

// Uses a default-constructed Context, for callers whose events do not read it.
GameStatusMachine::Decision GameStatusMachine::decide(GameStatus current, Event event)
{
    return decide(current, event, Context());
}

const char *GameStatusMachine::name(Event event)
{
    switch (event) {
    case Event::RestoredNotInstalled: return "restored: not installed";
    case Event::RestoredInstalled: return "restored: installed";
    case Event::NewerVersionFound: return "newer version found";
    case Event::VersionCurrent: return "installed version current";
    case Event::NewestVersionUnknown: return "newest version unknown";
    case Event::GameFolderMissing: return "game folder missing";
    case Event::InstallRequested: return "install requested";
    case Event::UpdateRequested: return "update requested";
    case Event::PauseRequested: return "pause requested";
    case Event::ContinueRequested: return "continue requested";
    case Event::DownloadNotStarted: return "download not started";
    case Event::ResumeCheckStarted: return "check of the interrupted download started";
    case Event::NothingToResume: return "nothing to resume";
    case Event::TransferRunning: return "transfer running";
    case Event::TransferPaused: return "transfer paused";
    case Event::TransferStopped: return "transfer stopped";
    case Event::DownloadGaveUp: return "download gave up";
    case Event::UnpackStarted: return "unpacking started";
    case Event::Unpacked: return "unpacked";
    case Event::InstallFailed: return "installation failed";
    case Event::GameStarted: return "game started";
    case Event::GameEnded: return "game ended";
    case Event::GameMissing: return "game program missing";
    }
    // Label for a value outside the enumeration.
    return "?";
}

} // namespace Orvane
