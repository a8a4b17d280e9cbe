#pragma once

#include <QByteArray>
#include <QString>

// The vocabulary of the configuration file and of the signed requests. Every
// key is spelled here once so that a typo cannot split one setting into two.
namespace Orvane {

inline const QString kBackgroundUrlKey = QStringLiteral("backgroundUrl");
inline const QString kConfigureFileName = QStringLiteral("configure.dll");
inline const QString kCurrentGameVersionKey = QStringLiteral("currentGameVersion");
inline const QString kCurrentLauncherVersionKey = QStringLiteral("currentLauncherVersion");
inline const QString kGameCdnUrlKey = QStringLiteral("gameCdnUrl");
inline const QString kGameExeMd5Key = QStringLiteral("gameExeMd5");
inline const QString kGameInstallDirKey = QStringLiteral("gameInstallDir");
inline const QString kGameFolderName = QStringLiteral("Tessel");
inline const QString kGameStatusKey = QStringLiteral("gameStatus");
inline const QString kLauncherCdnUrlKey = QStringLiteral("launcherCdnUrl");
inline const QString kPackageVersionKey = QStringLiteral("packageVersion");
inline const QString kQvChannelIdKey = QStringLiteral("qvChannelId");
inline const QString kQvChannelIdSecondKey = QStringLiteral("qvChannelIdSecond");
inline const QString kNewGameVersionKey = QStringLiteral("newGameVersion");
inline const QString kNewLauncherVersionKey = QStringLiteral("newLauncherVersion");
inline const QString kPfKey = QStringLiteral("pf");
inline const QString kChannelIdKey = QStringLiteral("channel_id");
inline const QByteArray kRequestSalt = QByteArrayLiteral("#&pEwoHrjQV7");
inline const QString kPrivacyPolicyUrlKey = QStringLiteral("privacyPolicyUrl");
inline const QString kUserAgreementUrlKey = QStringLiteral("userAgreementUrl");
inline const QString kUuidKey = QStringLiteral("uuid");

// Optional keys of "configure.dll" that move the launcher off the production
// services (the local publisher service, test runs). Absent means production.
inline const QString kConfigServerUrlKey = QStringLiteral("configServerUrl");
inline const QString kLogServerUrlKey = QStringLiteral("logServerUrl");

inline const QString kDefaultConfigServerUrl = QStringLiteral("https://launcher.veyrun.orvane.com");
inline const QString kDefaultLogServerUrl = QStringLiteral("https://log.veyrun.orvane.com");

inline const QString kApplicationName = QStringLiteral("TesselLauncher");
inline const QString kOrganizationName = QStringLiteral("Orvane");
inline const QString kApplicationLogName = QStringLiteral("OrvaneLauncher.log");
inline const QString kLocalLogName = QStringLiteral("orvane.log");
inline const QString kSingleInstanceKey = QStringLiteral("47986652");
// Beside "configure.dll": held by the launcher that runs on this installation,
// whichever user started it.
inline const QString kInstallationLockName = QStringLiteral("OrvaneLauncher.lock");

} // namespace Orvane
