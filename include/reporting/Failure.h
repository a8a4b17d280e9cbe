#pragma once

#include "reporting/Dialogs.h"
#include "reporting/LauncherTypes.h"

#include <QMetaType>
#include <QString>

namespace Orvane {

// What a piece of the launcher hands upward when something goes wrong. Code
// that fails never shows a box or calls the logging service itself; it fills
// one of these and emits or returns it, and FailureReporter::report() (the one
// place) turns it into the publisher's failure report and the user's message.
struct Failure
{
    LaunchStep step = LauncherStarted;
    ErrorCode code = Success;
    // Sent to the logging service: "error_content", detail and the URL involved.
    QString message;
    QString detail;
    QString url;
    // What the user sees; no box when userText is empty.
    Dialogs::Kind userKind = Dialogs::Kind::Critical;
    QString userTitle;
    QString userText;
    // false: only the user's message, no report (a failure the publisher
    // already heard about, or one that is the user's own doing).
    bool report = true;

    bool isFailure() const { return code != Success; }

    static Failure of(LaunchStep step, ErrorCode code, const QString &message, const QString &detail = QString(),
                      const QString &url = QString());
    Failure &tellUser(const QString &title, const QString &text, Dialogs::Kind kind = Dialogs::Kind::Critical);
};

// Registers the launcher's types (the enumerations of LauncherTypes.h and
// Failure) for queued signal connections, both under their bare names (as
// signals spell them: "GameStatus", "ErrorCode") and qualified. Here, not
// beside the enumerations: they know nothing of Failure.
void registerLauncherTypes();

} // namespace Orvane

Q_DECLARE_METATYPE(Orvane::Failure)
