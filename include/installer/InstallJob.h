#pragma once

#include "downloader/DownloadTask.h"
#include "installer/GameStatusMachine.h"
#include "reporting/Failure.h"
#include "reporting/LauncherTypes.h"

#include <QObject>
#include <QQueue>

#include <functional>
#include <memory>
#include <vector>

namespace Orvane {

class GameUnpackJob;
class MultithreadedDownloader;
class PackageVerifier;

// An installation or an update as one sequence of small steps: the space
// check, the download of the package files by the owner's engine, the check
// of packages an earlier run left, and the unpacking with its finish. Each
// step starts, may be cancelled, and hands over to the next one or ends the
// job. The job never writes the game's status: every change it asks for
// passes the owner's gate (the installer's transition table), and a refusal
// there ends the step as the installer always did.
class InstallJob : public QObject
{
    Q_OBJECT
public:
    enum Stage { SpaceCheck = 0, Download = 1, PackageCheck = 2, Unpack = 3, Idle = -1 };
    Q_ENUM(Stage)

    struct Plan
    {
        // Every package file of the version, where it lies.
        QQueue<DownloadTask> tasks;
        // What the download fetches (empty: all of `tasks`).
        QQueue<DownloadTask> toFetch;
        qint64 wholePackSize = 0;
        qint64 unpackSize = 0;
        // What the packages already in the package folder take of the disk:
        // the download needs only the rest.
        qint64 heldBytes = 0;
        QString installDir;
        QString packageDir;
        QString gameDir;
        QString archiverPath;
        QString gameExeMd5;
    };

    // Takes a status event, answers whether the table accepted it.
    using Gate = std::function<bool(GameStatusMachine::Event)>;

    InstallJob(MultithreadedDownloader *engine, Gate gate, QObject *parent = nullptr);
    ~InstallJob() override;

    // Space check, download, unpacking. What fails before the transfer starts
    // (no package files, no room, no package folder) is reported and
    // returned at once; Success means the transfer is under way.
    ErrorCode startDownload(const Plan &plan);
    // The packages an interrupted run left are checked first; what is missing
    // is fetched, then everything is unpacked.
    // NotAvailable when the status offers no resumption now.
    ErrorCode startResume(const Plan &plan);
    // Only the unpacking, of packages that are all there.
    void startUnpack(const Plan &plan);
    // Ends the step under way cleanly: the engine stopped (its resume
    // records kept, so the packages stay for a later resumption), the check
    // dropped, the archiver ended (the new version not recorded). The status
    // goes back to what offers the download again; cancelled() follows.
    void cancel();

    bool isRunning() const;
    Stage stage() const;
    // The files of the run, placed in the package folder.
    QQueue<DownloadTask> tasks() const;

    class Step;

signals:
    void stageChanged(int stage);
    // Bytes while downloading, percent (of 100) while unpacking.
    void progress(int stage, qint64 done, qint64 total);
    void packagesVerified(int missing);
    // The unpacking begins (the installer announces it as extractPackages()).
    void unpackStarting();
    void finished();
    void cancelled();
    // Something to report; the job goes on (a paused transfer) or has ended
    // (isRunning() false) without installing.
    void failed(const Orvane::Failure &failure);

private:
    void run(std::vector<std::unique_ptr<Step>> steps, const Plan &plan);
    void next();
    void end();

    MultithreadedDownloader *m_engine = nullptr;
    PackageVerifier *m_verifier = nullptr;
    GameUnpackJob *m_unpack = nullptr;
    Gate m_gate;
    Plan m_plan;
    std::vector<std::unique_ptr<Step>> m_steps;
    int m_current = -1;
    // Tells a step's late answer from an earlier run apart.
    int m_run = 0;
    ErrorCode m_startResult = Success;
    bool m_resuming = false;
    // The check found every package whole: nothing to fetch.
    bool m_skipDownload = false;
};

} // namespace Orvane
