#pragma once

#include "downloader/AbstractMission.h"
#include "downloader/DownloadTask.h"
#include "installer/GamePackage.h"
#include "installer/GameStatusMachine.h"
#include "installer/InstallJob.h"
#include "netqt/HttpClient.h"
#include "reporting/Failure.h"
#include "reporting/LauncherTypes.h"

#include <QByteArray>
#include <QObject>
#include <QQueue>
#include <QUrl>

namespace Orvane {

class GameProcess;
class GameRepair;
class MultithreadedDownloader;

// The launcher's model of the local game installation: the game's status and
// every change of it, the documents of the configuration server and the CDN,
// the download of the newest version's package files, their unpacking and the
// game process. Lives on the GUI thread; the pieces that do the work (download
// engine, verifier, archiver, game process) report back through signals, and
// every failure goes to the one reporter as a Failure.
class GameInstaller : public QObject
{
    Q_OBJECT
public:
    // How long each document read may take in all, from sending to the last
    // byte; a server that accepts and never answers costs no more. The
    // configuration server and the manifest are a few KiB (short waits: an
    // installed game is offered without them); a file list can be a few MiB.
    // The version documents are a few hundred bytes, read while start-up
    // waits: a CDN that accepts and never answers must not hold it for the
    // 50 minutes it once could, so they get the updater's 15 s.
    struct DocumentTimeouts
    {
        int serverConfigMs = 10000;
        int manifestMs = 15000;
        int fileListMs = 30000;
        int versionMs = 15000;
        // The same documents asked for when the player clicks "开始游戏":
        // he waits for them, so a CDN that does not answer at once costs
        // no more than this before the game starts as it would have.
        int clickVersionMs = 3000;
    };
    enum class VersionWait { Normal, Click };

    explicit GameInstaller(QObject *parent = nullptr);
    ~GameInstaller() override;

    GameStatus GetGameStatus() const;
    // The player's intents to start a download; false (with a log line)
    // when the status does not offer it now: one download at a time, none
    // while a resumed one is being checked.
    bool RequestInstall();
    bool RequestUpdate();
    // An install or update click whose download did not start: the main
    // button offers it again.
    void AbandonDownloadStart();
    // What start-up and the version checks learned about the installed
    // game (GameStatusMachine::isFinding). Refused, with a log line, over
    // work that owns the status.
    bool ApplyFinding(GameStatusMachine::Event finding);
    bool HasEnoughDiskSpace();
    // What a new installation folder must hold: the whole download plus the
    // unpacked game, by the manifest loaded last (0 without one).
    // HasEnoughDiskSpace() counts the packages already downloaded as held.
    qint64 RequiredDiskSpace() const;
    ErrorCode DownloadGame(QQueue<DownloadTask> &queue);
    ErrorCode DownloadGame();
    // NotAvailable when there is no download to pause or to continue.
    ErrorCode PauseDownload();
    ErrorCode ReStartDownload();
    // Verifies the package files already in "temp" on a worker thread (status
    // Verifying meanwhile) and then downloads what is missing or unpacks.
    ErrorCode ContinueDownload();
    // Ends the installation or update under way at whatever step it is:
    // the packages fetched so far stay for a later resumption, nothing is
    // unpacked half and recorded; the main button offers the download again.
    void CancelInstallation();
    // The sequence of an installation or update (stage, progress, tests).
    InstallJob *installJob() const;
    bool SetInstallDir(const QString &dir);
    QString GetInstallDir();

    QByteArray GetServerConfigData(const QUrl &url);
    ErrorCode ParseServerConfig(const QByteArray &data);
    QUrl GetGameJsonUrlFromSource() const;
    ErrorCode LoadPackageList(const QUrl &url);
    ErrorCode ParsePackageJson(const QByteArray &data, GamePackage &package, QQueue<DownloadTask> &tasks);
    // Both store the newest version they learn and return whether they did;
    // every failure is reported.
    bool CheckGameVersion(VersionWait wait = VersionWait::Normal);
    bool CheckLauncherVersion(VersionWait wait = VersionWait::Normal);
    // Shorter waits for tests of silent servers.
    void setDocumentTimeouts(const DocumentTimeouts &timeouts);

    void StartGame();

    // Checks the installed game against the file list of its version (from
    // the manifest) on a worker thread and repairs what is damaged or
    // missing; verifyProgress() while it runs, verifyFinished() at the end.
    // Only with the game installed and not running (ReadyToPlay,
    // UpdateAvailable), NotAvailable otherwise. GameVersionInvalid when the
    // manifest no longer lists the installed version, JsonInvalid when its
    // file list cannot be had (both reported). The game does not start
    // meanwhile.
    ErrorCode VerifyGameFiles();
    void CancelVerifyGameFiles();
    bool IsVerifyingGameFiles() const;
    // Every package of the download is there at its full size with no part
    // still to fetch (the check of the contents is still to come).
    bool PackagesComplete() const;

    // Finishes, in the background, the deletion of package and repair folders
    // that a closed or killed launcher left half done ("temp.old-…"); only
    // folders the launcher marked as its own. Called at start-up.
    void removeLeftoverFolders();

    // Bytes per second for the whole download (0: no limit), passed to the engine.
    void setSpeedLimit(qint64 bytesPerSecond);

    QQueue<DownloadTask> tasks() const;
    qint64 wholePackSize() const;
    qint64 unpackSize() const;
    MultithreadedDownloader *downloader() const;
    GameRepair *repair() const;
    // Where the archiver is looked for; the launcher's directory unless set
    // (tests and a relocated launcher).
    void setArchiverDirectory(const QString &dir);
    QString archiverPath() const;

signals:
    void gameStatusChange(GameStatus status);
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void extractPackages();
    void gameStarted();
    void gameClosed();
    // The game crashed, ended with an error code or could not be started.
    void gameFailed();
    void modelChanged();
    void extractProgress(int progress);
    // ContinueDownload's check is done: `missing` files are being fetched
    // again, or, with none missing, unpacking has started.
    void packagesVerified(int missing);
    // stage: GameRepair::Stage; done/total: bytes, or percent while unpacking.
    void verifyProgress(int stage, qint64 done, qint64 total);
    // `found` game files were damaged or missing, `fixed` of them restored.
    void verifyFinished(int found, int fixed);
    void verifyCancelled();

public slots:
    void onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void onDownloadManagerStateChanged(AbstractMission::State state);
    void onDownloadFinished();
    void onExtractPackages();
    void onExtractionComplete();
    void onExtractionError(QString msg);
    void onGameClosed();
    void onGameError(QString msg);

private:
    qint64 bytesHeldByDownload() const;
    // Every change of the status passes here: the machine decides, the
    // result is stored as "gameStatus" and announced; a refusal is logged.
    bool apply(GameStatusMachine::Event event);
    void storeStatus(GameStatus status);
    bool olderGameInstalled() const;
    // Tests put the installer into a status directly.
    friend struct GameInstallerTestAccess;

    InstallJob::Plan jobPlan() const;
    void onExtractionFailed(const Failure &failure);
    // Deletes what the launcher put in its own folder (the files the folder's
    // marker lists and `fileNames`), in the background; never a folder it did
    // not make, never through a link.
    void removePackageFolder(const QString &packageDir, const QStringList &fileNames);
    void emptyInBackground(const QString &ownedDir);
    int versionWaitMs(VersionWait wait) const;
    QString installDirectory() const;
    QString packageDirectory() const;
    QString gameDirectory() const;
    QString repairDirectory() const;

    GameStatus m_status = NotInstalled;
    MultithreadedDownloader *m_downloader = nullptr;
    QQueue<DownloadTask> m_tasks;
    qint64 m_wholePackSize = 0;
    qint64 m_unpackSize = 0;
    NetQt::HttpClient m_client;
    DocumentTimeouts m_documentTimeouts;
    InstallJob *m_job = nullptr;
    // The job's own unpacking is being announced as extractPackages().
    bool m_announcingUnpack = false;
    GameProcess *m_game = nullptr;
    GameRepair *m_repair = nullptr;
    QString m_archiverDir;
};

} // namespace Orvane
