#include "installer/LauncherStartup.h"
#include "reportprotocol/SignedQuery.h"

#include "config/LauncherConfigurator.h"
#include "installer/GameInstaller.h"
#include "platform/Constants.h"
#include "platform/NetworkStatus.h"
#include "platform/Utils.h"
#include "presentation/ResumePlan.h"
#include "reporting/FailureReporter.h"

#include <QDir>
#include <QMap>

namespace Orvane {

namespace {
LauncherConfigurator *config()
{
    return LauncherConfigurator::instance();
}
// Absent or not a number counts as 0.
quint64 versionOf(const QString &key)
{
    return config()->value(key).toULongLong();
}
} // namespace

LauncherStartup::LauncherStartup(GameInstaller *installer)
    : m_installer(installer)
{
}

ErrorCode LauncherStartup::fetchServerConfig()
{
    const QMap<QString, QString> parameters{{QStringLiteral("pf_id"), config()->value(kPfKey)},
                                            {QStringLiteral("channel_id"), config()->value(kChannelIdKey)}};
    m_serverConfigUrl = SignedQuery::signedUrl(
        QUrl(config()->configServerUrl() + QStringLiteral("/LauncherConfig/getLauncherConfig")), parameters);
    const QByteArray body = m_installer->GetServerConfigData(m_serverConfigUrl);
    if (body.isEmpty()) {
        FailureReporter::report(
            Failure::of(ServerConfigRequest, JsonInvalid, QStringLiteral("data From php server is empty.")));
        return JsonInvalid;
    }
    return m_installer->ParseServerConfig(body);
}

void LauncherStartup::resumeStoredStatus()
{
    resume(true);
}

ErrorCode LauncherStartup::reconnect()
{
    const GameStatus before = m_installer->GetGameStatus();
    const ErrorCode result = fetchServerConfig();
    if (result != Success) {
        FailureReporter::report(
            Failure::of(ServerConfigApplied, ReadFailed, QStringLiteral("Get data from php server error")));
        return ServerDataFailed;
    }
    // The clean-up ran at the offline start and may still be at work; a
    // status the player moved on while the request waited (the installed
    // game started) is not resumed over.
    if (m_installer->GetGameStatus() == before)
        resume(false);
    config()->logStep(LauncherInitialized);
    return Success;
}

void LauncherStartup::resume(bool removeLeftovers)
{
    if (removeLeftovers)
        m_installer->removeLeftoverFolders();
    const ResumePlan plan = ResumePlan::forStoredStatus(config()->value(kGameStatusKey));
    if (plan.checkGameUpdateFirst) {
        bool statusSet = false;
        const auto watch = QObject::connect(m_installer, &GameInstaller::gameStatusChange,
                                            [&statusSet](GameStatus) { statusSet = true; });
        checkGameUpdate();
        QObject::disconnect(watch);
        // A pending update that the check no longer confirms (versions equal
        // with the game present, or a newest version that makes no sense)
        // leaves an installed, playable game; without a status the window
        // would stay in its initialising look.
        if (!plan.setsStatus && !statusSet)
            m_installer->ApplyFinding(GameStatusMachine::Event::VersionCurrent);
    }
    // An interrupted download, unpacking or check goes straight to the
    // check of its packages, which owns the status from then on.
    if (plan.continueDownload) {
        m_installer->ContinueDownload();
        return;
    }
    if (plan.setsStatus)
        m_installer->ApplyFinding(plan.status == ReadyToPlay ? GameStatusMachine::Event::RestoredInstalled
                                                             : GameStatusMachine::Event::RestoredNotInstalled);
}

void LauncherStartup::resumeOffline()
{
    m_installer->removeLeftoverFolders();
    const ResumePlan plan = ResumePlan::forStoredStatus(config()->value(kGameStatusKey));
    if (plan.status == ReadyToPlay || (plan.checkGameUpdateFirst && !plan.setsStatus))
        m_installer->ApplyFinding(GameStatusMachine::Event::RestoredInstalled);
}

ErrorCode LauncherStartup::checkGameUpdate()
{
    // A resumed download, its check, an unpacking or the running game owns
    // the status (the installer refuses findings over it): no request is
    // spent on a finding that cannot apply. Its newest version stays the
    // one it was started for.
    if (GameStatusMachine::isBusy(m_installer->GetGameStatus()))
        return Success;
    const GameStatus before = m_installer->GetGameStatus();
    m_installer->CheckGameVersion();
    // The request waits in an event loop where the player's clicks go on: a
    // status that moved on meanwhile (the game started, a download began)
    // belongs to what moved it.
    if (m_installer->GetGameStatus() != before)
        return Success;
    if (config()->value(kCurrentGameVersionKey).isEmpty())
        return Success;
    const quint64 current = versionOf(kCurrentGameVersionKey);
    if (config()->value(kNewGameVersionKey).isNull()) {
        m_installer->ApplyFinding(GameStatusMachine::Event::NewestVersionUnknown);
        config()->logStep(GameVersionUnknown);
        return Success;
    }
    const quint64 newest = versionOf(kNewGameVersionKey);
    if (newest == 0) {
        FailureReporter::report(Failure::of(GameCdnVersion, GameVersionInvalid,
                                            QStringLiteral("new version is lower than 0, new version is:"),
                                            QStringLiteral("0")));
        return GameVersionInvalid;
    }
    if (current < newest) {
        m_installer->ApplyFinding(GameStatusMachine::Event::NewerVersionFound);
        return Success;
    }
    if (current > newest) {
        FailureReporter::report(
            Failure::of(GameVersionCompare, GameVersionInvalid, QStringLiteral("new version is lower than old version"),
                        QStringLiteral("new version  %1 , old version: .%2").arg(newest).arg(current)));
        return GameVersionInvalid;
    }
    if (!QDir(QDir(config()->value(kGameInstallDirKey)).filePath(kGameFolderName)).exists())
        m_installer->ApplyFinding(GameStatusMachine::Event::GameFolderMissing);
    return Success;
}

LauncherStartup::BeforeStart LauncherStartup::checkBeforeGameStart()
{
    if (!NetworkStatus::isOnline())
        return BeforeStart::NoAnswer;
    // A failed check leaves the version learned before; the game that was
    // playable stays playable.
    if (!m_installer->CheckGameVersion(GameInstaller::VersionWait::Click))
        return BeforeStart::NoAnswer;
    const QString installed = config()->value(kCurrentGameVersionKey);
    if (installed.isEmpty() || versionOf(kCurrentGameVersionKey) >= versionOf(kNewGameVersionKey))
        return BeforeStart::Current;
    if (!m_installer->ApplyFinding(GameStatusMachine::Event::NewerVersionFound))
        return BeforeStart::Current;
    return BeforeStart::NewerGame;
}

bool LauncherStartup::isLauncherUpdateAvailable(GameInstaller::VersionWait wait)
{
    if (wait == GameInstaller::VersionWait::Click && !NetworkStatus::isOnline())
        return false;
    m_installer->CheckLauncherVersion(wait);
    const quint64 current = versionOf(kCurrentLauncherVersionKey);
    const quint64 newest = versionOf(kNewLauncherVersionKey);
    if (current < newest)
        return true;
    if (current > newest) {
        FailureReporter::report(
            Failure::of(LauncherVersionCompare, LauncherVersionLower,
                        QStringLiteral("new launcher version is lower than current launcher version"),
                        QStringLiteral("new version: %1 ,current version: %2").arg(newest).arg(current)));
    }
    return false;
}

} // namespace Orvane
