/*
 * Declares the launcher's error codes, game statuses and start-up steps, and makes them known to
 * Qt's meta-type system so they can be held in a QVariant.
 */
#pragma once

#include <QMetaType>

// Plain enumerations with fixed numbers: the numbers travel to the logging
// service and are stored in "configure.dll", so they never change.
namespace Orvane {

// Success (0) is the only code that Failure::isFailure treats as no failure.
enum ErrorCode : int {
    Success = 0,
    NotAvailable = 10,
    ExtractFailed = 12,
    LauncherVersionLower = 13,
    CheckUpdateFailed = 14,
    GameVersionInvalid = 15,
    RuntimeError = 21,
    ReadFailed = 22,
    CopyFileFailed = 25,
    ConfigureInvalid = 26,
    JsonInvalid = 27,
    UnpackerNotFound = 28,
    GameExeNotFound = 29,
    DiskFull = 40,
    NetworkError = 50,
    UrlInvalid = 51,
    RemoteFileInfoInvalid = 52,
    ServerDataFailed = 53,
};

// No status uses the number 3: StatusPresentation::lookFor returns a Look with applies false for
// it, as it does for any unknown number.
enum GameStatus : int {
    NotInstalled = 0,
    Downloading = 1,
    DownloadPaused = 2,
    VersionUnknown = 4,
    Extracting = 5,
    ReadyToPlay = 6,
    Updating = 7,
    UpdateAvailable = 8,
    Verifying = 9,
    Playing = 10,
};

// LauncherStarted is the step that a Failure carries until one is set.
enum LaunchStep : int {
    LauncherStarted = 1,
    ConfigureLoaded = 10,
    LauncherInitialized = 20,
    ServerConfigRequest = 30,
    ServerConfigReceived = 40,
    ServerConfigApplied = 50,
    LauncherVersionCompare = 71,
    LauncherUpdateCheck = 80,
    UpdaterCopy = 81,
    LauncherCdnVersion = 82,
    GameVersionUnknown = 90,
    GameVersionCompare = 91,
    GameUpdateCheck = 92,
    GameCdnVersion = 93,
    PackageListReceived = 120,
    PackageListParsed = 130,
    DiskSpaceCheck = 140,
    GameUpdateStart = 150,
    GameDownload = 170,
    ExtractStart = 180,
    ExtractFinished = 181,
    GameLaunch = 200,
};

} // namespace Orvane

// These declarations only let QVariant hold the types. registerLauncherTypes() in Failure.h still
// registers them for queued connections.
Q_DECLARE_METATYPE(Orvane::ErrorCode)
Q_DECLARE_METATYPE(Orvane::GameStatus)
Q_DECLARE_METATYPE(Orvane::LaunchStep)
