/*
 * Turns the status text saved by an earlier run into a ResumePlan: which status to restore,
 * whether to continue the download, and whether to check for a game update first. An empty text
 * only asks for the initial status to be stored. A non-numeric or unlisted value leaves the plan
 * at its defaults.
 */
#include "presentation/ResumePlan.h"

namespace Orvane {

ResumePlan ResumePlan::forStoredStatus(const QString &stored)
{
    ResumePlan plan;
    if (stored.isEmpty()) {
        plan.storeInitialStatus = true;
        return plan;
    }
    bool isNumber = false;
    const int value = stored.toInt(&isNumber);
    if (!isNumber)
        return plan;
    switch (value) {
    case Downloading:
    case DownloadPaused:
    case Extracting: // an interrupted unpacking re-verifies the packages first
        plan.status = Downloading;
        plan.continueDownload = true;
        break;
    // An unknown version or an interrupted update resumes at unpacking, with the download
    // continued.
    case VersionUnknown:
    case Updating:
        plan.status = Extracting;
        plan.continueDownload = true;
        break;
    case ReadyToPlay:
    case Playing: plan.status = ReadyToPlay; break;
    // Here the plan sets no status of its own; only the update check is asked for.
    case UpdateAvailable:
        plan.checkGameUpdateFirst = true;
        plan.setsStatus = false;
        break;
    case Verifying:
        plan.checkGameUpdateFirst = true;
        plan.status = Extracting;
        plan.continueDownload = true;
        break;
    default: break;
    }
    return plan;
}

} // namespace Orvane
