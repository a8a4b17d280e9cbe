#include "installer/GameInstaller.h"

#include "archive/SevenZipCommand.h"
#include "config/LauncherConfigurator.h"
#include "downloader/MultithreadedDownloader.h"
#include "downloader/ResumeRecord.h"
#include "installer/GameFileList.h"
#include "installer/GameProcess.h"
#include "installer/GameRepair.h"
#include "installer/InstallJob.h"
#include "installer/InstallationMove.h"
#include "installer/PackageManifest.h"
#include "installer/ServerDocuments.h"
#include "netqt/HttpDocument.h"
#include "platform/Constants.h"
#include "platform/OwnedFolder.h"
#include "platform/Platform.h"
#include "platform/Utils.h"
#include "reporting/FailureReporter.h"
#include "reporting/LocalLogger.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopedValueRollback>
#include <QThread>
#include <QUrlQuery>

#include <memory>

namespace Orvane {

namespace {

const QString kTipTitle = QStringLiteral("提示");

LauncherConfigurator *config()
{
    return LauncherConfigurator::instance();
}

const QString kPackageFolderName = QStringLiteral("temp");
const QString kRepairFolderName = QStringLiteral("repair");

QStringList fileNamesOf(const QQueue<DownloadTask> &tasks)
{
    QStringList names;
    for (const DownloadTask &task : tasks)
        names << QFileInfo(task.filePath).fileName();
    return names;
}

QString utcSecondsText()
{
    return QString::number(QDateTime::currentDateTimeUtc().toSecsSinceEpoch());
}

// "data" = the stored launcher version, "time" = now: the CDN sees which
// launcher asks, and no cache answers with yesterday's document.
QUrl withVersionQuery(QUrl url)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("data"), config()->value(kNewLauncherVersionKey));
    query.addQueryItem(QStringLiteral("time"), utcSecondsText());
    url.setQuery(query);
    return url;
}

void reportFailure(LaunchStep step, ErrorCode code, const QString &message, const QString &detail = QString(),
                   const QString &url = QString())
{
    FailureReporter::report(Failure::of(step, code, message, detail, url));
}

// A version check at the click on "开始游戏" is a courtesy to the player: a
// publisher that did not answer it would not take the report either, and
// the player would wait for that too before his game starts. Logged here.
void reportVersionFailure(GameInstaller::VersionWait wait, LaunchStep step, ErrorCode code, const QString &message,
                          const QString &detail, const QString &url = QString())
{
    if (wait == GameInstaller::VersionWait::Click) {
        qWarning().noquote() << "version check before the game starts:" << message << detail << url;
        return;
    }
    reportFailure(step, code, message, detail, url);
}

// Every document the installer reads comes through here: one blocking GET
// with the deadline given and the document size limit. A failure leaves an
// empty body and the line "Url Error" in the local failure log.
QByteArray fetchDocument(NetQt::HttpClient &client, const QUrl &url, int timeoutMs)
{
    const NetQt::HttpDocument document = NetQt::HttpDocument::get(client, url, timeoutMs);
    if (document.ok())
        return document.body();
    LocalLogger::instance()->log(NetworkError, QStringLiteral("Url Error"), document.error());
    return QByteArray();
}

} // namespace

GameInstaller::GameInstaller(QObject *parent)
    : QObject(parent)
    , m_downloader(new MultithreadedDownloader(this))
    , m_job(new InstallJob(
          m_downloader, [this](GameStatusMachine::Event event) { return apply(event); }, this))
    , m_game(new GameProcess(this))
    , m_repair(new GameRepair(this))
{
    registerLauncherTypes();
    registerDownloadTypes();
    const int ideal = QThread::idealThreadCount();
    m_downloader->setThreadCount(ideal <= 1 ? 1 : ideal - 1);
    m_repair->downloader()->setThreadCount(m_downloader->threadCount());
    connect(m_downloader, &MultithreadedDownloader::stateChanged, this, &GameInstaller::onDownloadManagerStateChanged);
    connect(this, &GameInstaller::extractPackages, this, &GameInstaller::onExtractPackages);
    qRegisterMetaType<Orvane::Failure>("Orvane::Failure");

    connect(m_job, &InstallJob::progress, this, [this](int stage, qint64 done, qint64 total) {
        if (stage == InstallJob::Download)
            onDownloadProgress(done, total);
        else if (stage == InstallJob::Unpack)
            emit extractProgress(int(done));
    });
    connect(m_job, &InstallJob::packagesVerified, this, &GameInstaller::packagesVerified);
    connect(m_job, &InstallJob::unpackStarting, this, [this] {
        const QScopedValueRollback<bool> announcing(m_announcingUnpack, true);
        emit extractPackages();
    });
    connect(m_job, &InstallJob::finished, this, &GameInstaller::onExtractionComplete);
    connect(m_job, &InstallJob::failed, this, [](const Failure &failure) { FailureReporter::report(failure); });
    connect(m_game, &GameProcess::started, this, [this] {
        apply(GameStatusMachine::Event::GameStarted);
        emit gameStarted();
    });
    connect(m_game, &GameProcess::closed, this, &GameInstaller::onGameClosed);
    connect(m_game, &GameProcess::failed, this, &GameInstaller::onGameError);

    connect(m_repair, &GameRepair::progress, this, &GameInstaller::verifyProgress);
    connect(m_repair, &GameRepair::failed, this, [](const Failure &failure) { FailureReporter::report(failure); });
    // The repair lists what it puts in its folder in the folder's marker.
    connect(m_repair, &GameRepair::finished, this, [this](int found, int fixed) {
        removePackageFolder(repairDirectory(), {});
        emit verifyFinished(found, fixed);
    });
    connect(m_repair, &GameRepair::cancelled, this, [this] {
        removePackageFolder(repairDirectory(), {});
        emit verifyCancelled();
    });
}

GameInstaller::~GameInstaller()
{
    // A package folder still being deleted: the thread must end before its
    // owner goes, or the process aborts.
    const QList<QThread *> threads = findChildren<QThread *>(QString(), Qt::FindDirectChildrenOnly);
    for (QThread *thread : threads)
        thread->wait();
}

// ---- status -----------------------------------------------------------------

bool GameInstaller::apply(GameStatusMachine::Event event)
{
    GameStatusMachine::Context context;
    context.olderGameInstalled = olderGameInstalled();
    const GameStatusMachine::Decision decision = GameStatusMachine::decide(m_status, event, context);
    if (!decision.accepted) {
        qInfo().noquote() << QStringLiteral("game status %1 kept: \"%2\" refused")
                                 .arg(int(m_status))
                                 .arg(QLatin1String(GameStatusMachine::name(event)));
        return false;
    }
    storeStatus(decision.status);
    return true;
}

void GameInstaller::storeStatus(GameStatus status)
{
    config()->setValue(kGameStatusKey, QString::number(int(status)));
    // The next start resumes from it: on the disk before anyone acts on it,
    // or a launcher killed right after a change resumes from the one before.
    config()->waitForPendingSaves();
    m_status = status;
    emit gameStatusChange(status);
}

bool GameInstaller::olderGameInstalled() const
{
    return config()->currentGameVersion().toULongLong() > 0 && QDir(gameDirectory()).exists();
}

bool GameInstaller::RequestInstall()
{
    return apply(GameStatusMachine::Event::InstallRequested);
}

bool GameInstaller::RequestUpdate()
{
    return apply(GameStatusMachine::Event::UpdateRequested);
}

void GameInstaller::AbandonDownloadStart()
{
    apply(GameStatusMachine::Event::DownloadNotStarted);
}

bool GameInstaller::ApplyFinding(GameStatusMachine::Event finding)
{
    // Only what start-up learned; the work's own events are the installer's.
    return GameStatusMachine::isFinding(finding) && apply(finding);
}

GameStatus GameInstaller::GetGameStatus() const
{
    return m_status;
}

// ---- download ---------------------------------------------------------------

bool GameInstaller::HasEnoughDiskSpace()
{
    // The packages of an interrupted download already take their part of the
    // disk: asking for the whole download again refused a resume that fits.
    const qint64 stillNeeded = qMax<qint64>(0, m_wholePackSize - bytesHeldByDownload()) + m_unpackSize;
    return Utils::IsDiskSpaceEnough(stillNeeded, installDirectory());
}

qint64 GameInstaller::bytesHeldByDownload() const
{
    const QString folder = packageDirectory();
    if (folder.isEmpty() || !OwnedFolder::isOwned(folder))
        return 0;
    qint64 held = 0;
    for (const DownloadTask &task : m_tasks) {
        const QFileInfo file(task.filePath);
        if (!file.isFile() || file.isSymLink() || file.absolutePath() != QFileInfo(folder).absoluteFilePath())
            continue;
        held += qMin(Platform::allocatedBytes(task.filePath), task.fileSize);
    }
    return held;
}

qint64 GameInstaller::RequiredDiskSpace() const
{
    return m_wholePackSize + m_unpackSize;
}

ErrorCode GameInstaller::DownloadGame(QQueue<DownloadTask> &queue)
{
    // The download brings the whole game anew: a repair under way is moot.
    if (m_repair->isRunning())
        m_repair->cancel();
    // The engine takes the queue it is given; the installer keeps its list.
    InstallJob::Plan plan = jobPlan();
    plan.toFetch = queue.isEmpty() ? m_tasks : queue;
    const ErrorCode started = m_job->startDownload(plan);
    if (started == Success)
        m_tasks = m_job->tasks();
    return started;
}

ErrorCode GameInstaller::DownloadGame()
{
    return DownloadGame(m_tasks);
}

ErrorCode GameInstaller::PauseDownload()
{
    // First the status, so that the engine's own report of the pause finds
    // it paused already.
    if (!apply(GameStatusMachine::Event::PauseRequested))
        return NotAvailable;
    qDebug() << "暂停下载";
    m_downloader->pause();
    return Success;
}

ErrorCode GameInstaller::ReStartDownload()
{
    if (!apply(GameStatusMachine::Event::ContinueRequested))
        return NotAvailable;
    qDebug() << "重新开始下载";
    m_downloader->start();
    return Success;
}

ErrorCode GameInstaller::ContinueDownload()
{
    // Only a folder the launcher made holds an interrupted download.
    if (!OwnedFolder::isOwned(packageDirectory())) {
        apply(GameStatusMachine::Event::NothingToResume);
        return Success;
    }
    // Without the manifest (the CDN was out of reach at start-up) there is
    // nothing to check the files against, and unpacking an unknown archive
    // would only end in a misleading "unpacking failed". The user starts anew.
    if (m_tasks.isEmpty()) {
        qDebug() << "no package list: the interrupted download cannot be resumed";
        apply(GameStatusMachine::Event::NothingToResume);
        return Success;
    }
    const ErrorCode started = m_job->startResume(jobPlan());
    if (started != NotAvailable)
        m_tasks = m_job->tasks();
    return started == NotAvailable ? NotAvailable : Success;
}

void GameInstaller::CancelInstallation()
{
    m_job->cancel();
}

InstallJob *GameInstaller::installJob() const
{
    return m_job;
}

InstallJob::Plan GameInstaller::jobPlan() const
{
    InstallJob::Plan plan;
    plan.tasks = m_tasks;
    plan.wholePackSize = m_wholePackSize;
    plan.unpackSize = m_unpackSize;
    plan.heldBytes = bytesHeldByDownload();
    plan.installDir = installDirectory();
    plan.packageDir = packageDirectory();
    plan.gameDir = gameDirectory();
    plan.archiverPath = archiverPath();
    plan.gameExeMd5 = config()->value(kGameExeMd5Key);
    return plan;
}

void GameInstaller::setSpeedLimit(qint64 bytesPerSecond)
{
    m_downloader->setSpeedLimit(bytesPerSecond);
    m_repair->downloader()->setSpeedLimit(bytesPerSecond);
}

bool GameInstaller::SetInstallDir(const QString &dir)
{
    // A move of the installation switches the folder itself when it is done.
    if (InstallationMove::anyRunning())
        return false;
    if (!Utils::IsDiskSpaceEnough(RequiredDiskSpace(), dir))
        return false;
    config()->setValue(kGameInstallDirKey, dir);
    emit modelChanged();
    return true;
}

QString GameInstaller::GetInstallDir()
{
    const QString dir = config()->value(kGameInstallDirKey);
    if (!dir.isNull())
        return dir;
    const QString launcherDir = QDir(Utils::GetDirPath(QCoreApplication::applicationFilePath())).absolutePath();
    config()->setValue(kGameInstallDirKey, launcherDir);
    return launcherDir;
}

// ---- relays of the download engine --------------------------------------------

void GameInstaller::onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    emit downloadProgress(bytesReceived, bytesTotal);
}

void GameInstaller::onDownloadManagerStateChanged(AbstractMission::State state)
{
    switch (state) {
    case AbstractMission::Running: apply(GameStatusMachine::Event::TransferRunning); break;
    case AbstractMission::Paused: apply(GameStatusMachine::Event::TransferPaused); break;
    case AbstractMission::Stopped: apply(GameStatusMachine::Event::TransferStopped); break;
    }
}

void GameInstaller::onDownloadFinished()
{
    emit extractPackages();
}

// ---- unpacking ------------------------------------------------------------------

void GameInstaller::onExtractPackages()
{
    // The job announcing its own unpacking runs it already.
    if (m_announcingUnpack)
        return;
    m_job->startUnpack(jobPlan());
}

void GameInstaller::onExtractionFailed(const Failure &failure)
{
    FailureReporter::report(failure);
    // A launcher without its archiver cannot unpack at all; the status
    // stays Extracting so that a repaired launcher resumes here.
    if (failure.code != UnpackerNotFound)
        apply(GameStatusMachine::Event::InstallFailed);
}

void GameInstaller::onExtractionComplete()
{
    // The job has recorded the new version and the status.
    removePackageFolder(packageDirectory(), fileNamesOf(m_tasks));
    config()->logStep(ExtractFinished);
}

void GameInstaller::onExtractionError(QString msg)
{
    onExtractionFailed(Failure::of(ExtractFinished, ExtractFailed, msg)
                           .tellUser(kTipTitle, QStringLiteral("解压失败，遇到未知错误，请重新下载")));
}

void GameInstaller::removePackageFolder(const QString &packageDir, const QStringList &fileNames)
{
    // Out of the way at once under a name of its own, so that a download or
    // a repair that starts while it is being deleted gets a new, empty folder
    // instead of losing its first files to the deletion. Nothing happens to
    // a folder the launcher did not make.
    const QString target = OwnedFolder::retire(packageDir, fileNames);
    if (!target.isEmpty())
        emptyInBackground(target);
}

void GameInstaller::emptyInBackground(const QString &ownedDir)
{
    // Tens of GiB of packages take a while to delete; the window does not wait.
    QThread *thread = QThread::create([ownedDir] { OwnedFolder::removeListedFiles(ownedDir); });
    thread->setParent(this);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start(QThread::InheritPriority);
}

void GameInstaller::removeLeftoverFolders()
{
    const QString dir = installDirectory();
    if (dir.isEmpty())
        return;
    const QStringList leftovers = OwnedFolder::leftovers(dir, {kPackageFolderName, kRepairFolderName});
    for (const QString &leftover : leftovers) {
        qDebug().noquote() << "finishing the clean-up of" << leftover;
        emptyInBackground(leftover);
    }
}

// ---- the game -----------------------------------------------------------------------

void GameInstaller::StartGame()
{
    // A second click while the game runs starts nothing.
    if (m_status == Playing || m_game->isRunning())
        return;
    if (m_repair->isRunning()) {
        qDebug() << "game files are being repaired: the game is not started";
        return;
    }
    QDir folder(installDirectory());
    folder.cd(kGameFolderName);
    const QString executable = GameProcess::findExecutable(folder.absolutePath(), config()->value(kGameExeMd5Key));
    if (executable.isEmpty()) {
        FailureReporter::report(Failure::of(GameLaunch, GameExeNotFound, QStringLiteral("game exe not found"))
                                    .tellUser(kTipTitle, QStringLiteral("游戏不完整，请卸载并重新下载安装游戏！")));
        apply(GameStatusMachine::Event::GameMissing);
        return;
    }
    m_game->start(executable);
    config()->logStep(GameLaunch);
}

// ---- verifying and repairing the installed game ---------------------------------------

ErrorCode GameInstaller::VerifyGameFiles()
{
    if (m_repair->isRunning())
        return Success;
    if ((m_status != ReadyToPlay && m_status != UpdateAvailable) || m_game->isRunning()) {
        qDebug() << "game files cannot be verified in status" << int(m_status);
        return NotAvailable;
    }
    // The installed version's own package and file list, which need not be
    // the newest one.
    const QUrl manifestUrl = GetGameJsonUrlFromSource();
    const QByteArray manifest = fetchDocument(m_client, manifestUrl, m_documentTimeouts.manifestMs);
    const QString installed = config()->currentGameVersion();
    QString problem;
    const std::optional<GamePackage> package = PackageManifest::packageOfVersion(
        PackageManifest::parsePackageList(manifest, &problem), installed.toLongLong());
    if (!package) {
        // A refused manifest lists nothing, the installed version included.
        reportFailure(PackageListReceived, GameVersionInvalid,
                      QStringLiteral("installed game version not in package json"),
                      QStringLiteral("currentGameVersion :") + installed +
                          (problem.isEmpty() ? QString() : QStringLiteral(" ") + problem),
                      manifestUrl.toString());
        return GameVersionInvalid;
    }
    const QString cdn = config()->value(kGameCdnUrlKey);
    // Resolved like the package files it describes.
    const QUrl listUrl = package->fileListPath.isEmpty() ? QUrl() : QUrl(cdn).resolved(QUrl(package->fileListPath));
    const QByteArray listText =
        listUrl.isEmpty() ? QByteArray() : fetchDocument(m_client, listUrl, m_documentTimeouts.fileListMs);
    const std::optional<QList<GameFileEntry>> files = GameFileList::parse(listText);
    if (listText.isEmpty() || !files || files->isEmpty()) {
        reportFailure(PackageListReceived, JsonInvalid, QStringLiteral("game file list was null or invalid"),
                      QString::fromUtf8(listText.left(2000)), listUrl.toString());
        return JsonInvalid;
    }
    // What an interrupted repair left behind is not trusted.
    removePackageFolder(repairDirectory(), {});
    GameRepair::Plan plan;
    plan.gameDir = gameDirectory();
    plan.packageDir = repairDirectory();
    plan.tasks = PackageManifest::createDownloadTasks(*package, cdn, plan.packageDir);
    plan.files = *files;
    plan.archiverPath = archiverPath();
    m_repair->start(plan);
    return Success;
}

void GameInstaller::CancelVerifyGameFiles()
{
    m_repair->cancel();
}

bool GameInstaller::IsVerifyingGameFiles() const
{
    return m_repair->isRunning();
}

bool GameInstaller::PackagesComplete() const
{
    if (m_tasks.isEmpty())
        return false;
    for (const DownloadTask &task : m_tasks) {
        // A file is given its full size when its download starts; only the
        // absence of its resume record says that all of it was written.
        if (QFileInfo(task.filePath).size() != task.fileSize || QFile::exists(ResumeRecord::pathFor(task.filePath)))
            return false;
    }
    return true;
}

void GameInstaller::onGameClosed()
{
    apply(GameStatusMachine::Event::GameEnded);
    emit gameClosed();
}

void GameInstaller::onGameError(QString msg)
{
    apply(GameStatusMachine::Event::GameEnded);
    // Before the report, which may wait for the logging service: the player
    // must not be left without a window meanwhile.
    emit gameFailed();
    reportFailure(GameLaunch, RuntimeError, msg);
}

// ---- documents ---------------------------------------------------------------------

QByteArray GameInstaller::GetServerConfigData(const QUrl &url)
{
    config()->logStep(ServerConfigRequest);
    return fetchDocument(m_client, url, m_documentTimeouts.serverConfigMs);
}

ErrorCode GameInstaller::ParseServerConfig(const QByteArray &data)
{
    config()->logStep(ServerConfigReceived);
    const std::optional<ServerConfig> server = ServerDocuments::parseServerConfig(data);
    if (!server) {
        reportFailure(ServerConfigReceived, JsonInvalid, QStringLiteral("Php server json data was null or empty"),
                      QString::fromUtf8(data));
        return JsonInvalid;
    }
    config()->setValue(kLauncherCdnUrlKey, server->launcherCdnUrl);
    config()->setValue(kGameCdnUrlKey, server->gameCdnUrl);
    config()->setValue(kBackgroundUrlKey, server->backgroundUrl);
    config()->setValue(kUserAgreementUrlKey, server->userAgreementUrl);
    config()->setValue(kPrivacyPolicyUrlKey, server->privacyPolicyUrl);
    config()->logStep(ServerConfigApplied);

    const ErrorCode rc = LoadPackageList(GetGameJsonUrlFromSource());
    if (rc != Success)
        return rc;
    emit modelChanged();
    return Success;
}

QUrl GameInstaller::GetGameJsonUrlFromSource() const
{
    QString base = config()->value(kGameCdnUrlKey);
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    const QUrl address = QUrl(base).resolved(QUrl(QStringLiteral("Package.json")));
    qDebug().noquote() << "gameJsonUrl : " + address.toString();
    return withVersionQuery(address);
}

ErrorCode GameInstaller::LoadPackageList(const QUrl &url)
{
    const QByteArray data = fetchDocument(m_client, url, m_documentTimeouts.manifestMs);
    m_tasks.clear();
    GamePackage package;
    const ErrorCode rc = ParsePackageJson(data, package, m_tasks);
    if (rc != Success) {
        reportFailure(ServerConfigRequest, NotAvailable, QStringLiteral("can not get package json data"),
                      QStringLiteral("url :") + url.toString() + QStringLiteral("packageJsonData :") +
                          QString::fromUtf8(data));
        return rc;
    }
    m_unpackSize = package.unpackSize;
    m_wholePackSize = PackageManifest::totalFileSize(m_tasks);
    return Success;
}

ErrorCode GameInstaller::ParsePackageJson(const QByteArray &data, GamePackage &package, QQueue<DownloadTask> &tasks)
{
    config()->logStep(PackageListReceived);
    QString problem;
    const QList<GamePackage> list = PackageManifest::parsePackageList(data, &problem);
    if (list.isEmpty()) {
        reportFailure(PackageListReceived, JsonInvalid, QStringLiteral("Parse package json error"), problem);
        return JsonInvalid;
    }
    package = PackageManifest::selectNewestPackage(list);
    tasks = PackageManifest::createDownloadTasks(package, config()->value(kGameCdnUrlKey), packageDirectory());
    config()->setValue(kNewGameVersionKey, QString::number(package.gameVersion));
    config()->setValue(kGameExeMd5Key, package.startupExeMd5);
    config()->logStep(PackageListParsed);
    return Success;
}

bool GameInstaller::CheckGameVersion(VersionWait wait)
{
    const QUrl url = GetGameJsonUrlFromSource();
    const NetQt::HttpDocument document = NetQt::HttpDocument::get(m_client, url, versionWaitMs(wait));
    if (!document.ok()) {
        reportVersionFailure(wait, GameCdnVersion, NetworkError,
                             QStringLiteral("Url %1  update game version network error ").arg(url.toString()),
                             document.error());
        return false;
    }
    QString problem;
    const QList<GamePackage> list = PackageManifest::parsePackageList(document.body(), &problem);
    if (list.isEmpty()) {
        reportVersionFailure(wait, PackageListReceived, JsonInvalid, QStringLiteral("Parse package json error"),
                             problem);
        return false;
    }
    config()->setValue(kNewGameVersionKey, QString::number(PackageManifest::selectNewestPackage(list).gameVersion));
    return true;
}

bool GameInstaller::CheckLauncherVersion(VersionWait wait)
{
    const QUrl url = withVersionQuery(
        QUrl(config()->value(kLauncherCdnUrlKey)).resolved(QUrl(QStringLiteral("version/version.json"))));
    const NetQt::HttpDocument document = NetQt::HttpDocument::get(m_client, url, versionWaitMs(wait));
    if (!document.ok()) {
        reportVersionFailure(wait, LauncherCdnVersion, NetworkError,
                             QStringLiteral("update launcher version network error"), document.error());
        return false;
    }
    const QString version = ServerDocuments::launcherPackageVersion(document.body());
    if (version.isEmpty()) {
        reportVersionFailure(wait, LauncherCdnVersion, JsonInvalid,
                             QStringLiteral("Cdn version json was null or empty"), QString(), url.toString());
        return false;
    }
    config()->setValue(kNewLauncherVersionKey, version);
    return true;
}

int GameInstaller::versionWaitMs(VersionWait wait) const
{
    return wait == VersionWait::Click ? m_documentTimeouts.clickVersionMs : m_documentTimeouts.versionMs;
}

void GameInstaller::setDocumentTimeouts(const DocumentTimeouts &timeouts)
{
    m_documentTimeouts = timeouts;
}

// ---- accessors ------------------------------------------------------------------------

QQueue<DownloadTask> GameInstaller::tasks() const
{
    return m_tasks;
}

qint64 GameInstaller::wholePackSize() const
{
    return m_wholePackSize;
}

qint64 GameInstaller::unpackSize() const
{
    return m_unpackSize;
}

MultithreadedDownloader *GameInstaller::downloader() const
{
    return m_downloader;
}

GameRepair *GameInstaller::repair() const
{
    return m_repair;
}

void GameInstaller::setArchiverDirectory(const QString &dir)
{
    m_archiverDir = dir;
}

QString GameInstaller::archiverPath() const
{
    return SevenZipCommand::programPath(m_archiverDir.isEmpty() ? config()->launcherDirectory() : m_archiverDir);
}

QString GameInstaller::installDirectory() const
{
    return config()->value(kGameInstallDirKey);
}

QString GameInstaller::packageDirectory() const
{
    return OwnedFolder::placeFor(installDirectory(), kPackageFolderName);
}

QString GameInstaller::gameDirectory() const
{
    return QDir(installDirectory()).absoluteFilePath(kGameFolderName);
}

// Apart from "temp", so that a repair and a download never meet in one folder.
QString GameInstaller::repairDirectory() const
{
    return OwnedFolder::placeFor(installDirectory(), kRepairFolderName);
}

} // namespace Orvane
