// The one table that changes the game's status: what each status does with
// each finding, intent and report of the work, refusals included.
#include "installer/GameStatusMachine.h"

#include <QtTest>

using namespace Orvane;
using Event = GameStatusMachine::Event;

// Registers the enum with Qt's meta-type system; without it `Event` cannot be a column type for
// `QTest::addColumn<Event>` or be read back by `QFETCH` in `table()`.
Q_DECLARE_METATYPE(Orvane::GameStatusMachine::Event)

namespace {

// The ten statuses the two sweeping tests walk. A status added to `GameStatus` but not listed here
// goes unchecked by `findingsNeverOverrideWork` and `oneDownloadAtATime`.
const QList<GameStatus> kAllStatuses{NotInstalled, Downloading, DownloadPaused,  VersionUnknown, Extracting,
                                     ReadyToPlay,  Updating,    UpdateAvailable, Verifying,      Playing};
// The six events that report what a check found rather than what the player asked for;
// `findingsNeverOverrideWork` asserts each of them is classed as a finding.
const QList<Event> kFindings{Event::RestoredNotInstalled, Event::RestoredInstalled,    Event::NewerVersionFound,
                             Event::VersionCurrent,       Event::NewestVersionUnknown, Event::GameFolderMissing};

} // namespace

// One table test pins single transitions. Two sweeps then check rules across every status:
// findings never override work, and at most one intent starts a download.
class TestGameStatusMachine : public QObject
{
    Q_OBJECT

private slots:
    void table_data();
    void table();
    void findingsNeverOverrideWork();
    void oneDownloadAtATime();
};

// Each row gives a starting status, an event and the `olderGameInstalled` flag for the context,
// then whether `decide` accepts it and the status it leads to. In every refused row the next
// status equals the current one.
void TestGameStatusMachine::table_data()
{
    QTest::addColumn<int>("current");
    QTest::addColumn<Event>("event");
    QTest::addColumn<bool>("olderGameInstalled");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("next");

    // Statuses go into the row as `int`, matching the `int` columns; `table()` casts them back to
    // `GameStatus`.
    auto row = [](const char *name, GameStatus current, Event event, bool installed, bool accepted, GameStatus next) {
        QTest::newRow(name) << int(current) << event << installed << accepted << int(next);
    };
    // Start-up and version checks.
    row("restored installed", NotInstalled, Event::RestoredInstalled, false, true, ReadyToPlay);
    row("restored not installed", NotInstalled, Event::RestoredNotInstalled, false, true, NotInstalled);
    row("newer version for the installed game", ReadyToPlay, Event::NewerVersionFound, true, true, UpdateAvailable);
    // A check of a resumed download counts as work, so a newer version found meanwhile is refused
    // and the status stays `Verifying`.
    row("newer version while the resumed download is checked", Verifying, Event::NewerVersionFound, true, false,
        Verifying);
    row("newer version during the download", Downloading, Event::NewerVersionFound, true, false, Downloading);
    row("newer version during a pause", DownloadPaused, Event::NewerVersionFound, true, false, DownloadPaused);
    row("newer version while playing", Playing, Event::NewerVersionFound, true, false, Playing);
    row("pending update no longer confirmed", UpdateAvailable, Event::VersionCurrent, true, true, ReadyToPlay);
    row("newest version unknown", ReadyToPlay, Event::NewestVersionUnknown, true, true, VersionUnknown);
    row("game folder gone", ReadyToPlay, Event::GameFolderMissing, false, true, NotInstalled);

    // The player's intents.
    row("install", NotInstalled, Event::InstallRequested, false, true, Downloading);
    row("install over a download", Downloading, Event::InstallRequested, false, false, Downloading);
    row("install while the resumed download is checked", Verifying, Event::InstallRequested, false, false, Verifying);
    row("update", UpdateAvailable, Event::UpdateRequested, true, true, Updating);
    row("update while the resumed download is checked", Verifying, Event::UpdateRequested, true, false, Verifying);
    row("update during the download", Downloading, Event::UpdateRequested, true, false, Downloading);
    row("update of a current game", ReadyToPlay, Event::UpdateRequested, true, false, ReadyToPlay);
    // An intent that started no download is undone according to where it came from. An install in
    // `Downloading` falls back to `NotInstalled`; an update in `Updating` falls back to
    // `UpdateAvailable`, as in the next row.
    row("install that started nothing", Downloading, Event::DownloadNotStarted, false, true, NotInstalled);
    row("update that started nothing", Updating, Event::DownloadNotStarted, true, true, UpdateAvailable);
    row("nothing to undo", ReadyToPlay, Event::DownloadNotStarted, true, false, ReadyToPlay);
    row("pause", Downloading, Event::PauseRequested, false, true, DownloadPaused);
    row("pause of an update", Updating, Event::PauseRequested, true, true, DownloadPaused);
    row("pause of the check", Verifying, Event::PauseRequested, false, false, Verifying);
    row("pause without a download", ReadyToPlay, Event::PauseRequested, false, false, ReadyToPlay);
    row("continue", DownloadPaused, Event::ContinueRequested, false, true, Downloading);
    row("continue a running download", Downloading, Event::ContinueRequested, false, false, Downloading);

    // The installation at work.
    row("resumption checked", NotInstalled, Event::ResumeCheckStarted, false, true, Verifying);
    row("resumption checked after a finding", UpdateAvailable, Event::ResumeCheckStarted, true, true, Verifying);
    row("second check over a download", Downloading, Event::ResumeCheckStarted, false, false, Downloading);
    row("nothing to resume", Verifying, Event::NothingToResume, false, true, NotInstalled);
    row("missing files fetched", Verifying, Event::TransferRunning, false, true, Downloading);
    row("transfer of an update", Updating, Event::TransferRunning, true, true, Downloading);
    row("transfer after a pause", DownloadPaused, Event::TransferRunning, false, true, Downloading);
    row("stray transfer report", ReadyToPlay, Event::TransferRunning, false, false, ReadyToPlay);
    row("transfer paused", Downloading, Event::TransferPaused, false, true, DownloadPaused);
    // A stopped transfer is treated like a pause: the status becomes `DownloadPaused`, not
    // `NotInstalled`, so the download can be continued.
    row("transfer stopped", Downloading, Event::TransferStopped, false, true, DownloadPaused);
    row("queue ended while unpacking", Extracting, Event::TransferStopped, false, false, Extracting);
    // Only the context flag separates these two rows. With an older game installed, giving up
    // returns to `UpdateAvailable`; without one, to `NotInstalled`.
    row("gave up with an older game", Downloading, Event::DownloadGaveUp, true, true, UpdateAvailable);
    row("gave up without a game", Downloading, Event::DownloadGaveUp, false, true, NotInstalled);
    row("gave up after the unpacking", ReadyToPlay, Event::DownloadGaveUp, true, false, ReadyToPlay);
    row("unpacking after the download", Downloading, Event::UnpackStarted, false, true, Extracting);
    row("unpacking after the queue stopped", DownloadPaused, Event::UnpackStarted, false, true, Extracting);
    row("unpacking of checked packages", Verifying, Event::UnpackStarted, false, true, Extracting);
    row("unpacking of an installed game", ReadyToPlay, Event::UnpackStarted, false, false, ReadyToPlay);
    row("unpacked", Extracting, Event::Unpacked, false, true, ReadyToPlay);
    row("unpacked without an unpacking", Downloading, Event::Unpacked, false, false, Downloading);
    // A failed unpacking leads to `NotInstalled` even though the context says an older game is
    // installed, unlike `DownloadGaveUp` above.
    row("unpacking failed", Extracting, Event::InstallFailed, true, true, NotInstalled);

    // The game.
    row("game started", ReadyToPlay, Event::GameStarted, true, true, Playing);
    row("game started during a download", Downloading, Event::GameStarted, true, false, Downloading);
    row("game ended", Playing, Event::GameEnded, true, true, ReadyToPlay);
    row("game program missing", ReadyToPlay, Event::GameMissing, false, true, NotInstalled);
}

void TestGameStatusMachine::table()
{
    QFETCH(int, current);
    QFETCH(Event, event);
    QFETCH(bool, olderGameInstalled);
    QFETCH(bool, accepted);
    QFETCH(int, next);

    // Only `olderGameInstalled` is set; every other context member keeps its default.
    GameStatusMachine::Context context;
    context.olderGameInstalled = olderGameInstalled;
    const GameStatusMachine::Decision decision = GameStatusMachine::decide(GameStatus(current), event, context);
    QCOMPARE(decision.accepted, accepted);
    QCOMPARE(int(decision.status), next);
}

// For every status and every finding, acceptance must be the exact opposite of `isBusy(status)`. A
// refused finding must leave the status unchanged. This ties `isBusy` and the finding rows of the
// table to one rule.
void TestGameStatusMachine::findingsNeverOverrideWork()
{
    for (GameStatus status : kAllStatuses) {
        for (Event finding : kFindings) {
            QVERIFY(GameStatusMachine::isFinding(finding));
            // The two-argument `decide` runs with a default context.
            const GameStatusMachine::Decision decision = GameStatusMachine::decide(status, finding);
            // The failure message names the status by its number and the event by
            // `GameStatusMachine::name`, so a failing pair out of the 60 can be identified.
            const QByteArray where = QByteArray::number(int(status)) + " " + GameStatusMachine::name(finding);
            QVERIFY2(decision.accepted != GameStatusMachine::isBusy(status), where.constData());
            if (!decision.accepted)
                QVERIFY2(decision.status == status, where.constData());
        }
    }
    // `isFinding` must also reject events that are not findings: one intent and one work report
    // are spot-checked.
    QVERIFY(!GameStatusMachine::isFinding(Event::InstallRequested));
    QVERIFY(!GameStatusMachine::isFinding(Event::TransferRunning));
}

// Sweeps all ten statuses with the default context. An install request may be accepted only in
// `NotInstalled`, an update request only in `UpdateAvailable`, so no status accepts both.
void TestGameStatusMachine::oneDownloadAtATime()
{
    // Whatever the status, at most one intent starts a download, and only
    // from the status whose main button offers it.
    for (GameStatus status : kAllStatuses) {
        const bool install = GameStatusMachine::decide(status, Event::InstallRequested).accepted;
        const bool update = GameStatusMachine::decide(status, Event::UpdateRequested).accepted;
        QCOMPARE(install, status == NotInstalled);
        QCOMPARE(update, status == UpdateAvailable);
    }
}

// No application object is created. The tests only call the static `decide`, `isFinding`, `isBusy`
// and `name`.
QTEST_APPLESS_MAIN(TestGameStatusMachine)
#include "tst_gamestatusmachine.moc"
