#pragma once

#include "reporting/LauncherTypes.h"

#include <QString>

namespace Orvane {

// How the launcher picks up where the last run stopped, decided from the
// status text stored in the configuration ("gameStatus").
struct ResumePlan
{
    bool storeInitialStatus = false; // nothing stored yet: store "0"
    bool checkGameUpdateFirst = false;
    bool setsStatus = true; // false: the version check decides the status
    GameStatus status = NotInstalled;
    bool continueDownload = false; // re-verify "temp" and finish the work

    static ResumePlan forStoredStatus(const QString &stored);
};

} // namespace Orvane
