#pragma once

#include <QString>
#include <QtGlobal>

namespace Orvane {

// Qt message handler of the launcher: one line per message appended to
// "OrvaneLauncher.log" beside the executable. The file is opened and closed for
// every message so that it can be read or deleted while the launcher runs.
void appLogHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

// Formats one log line (without line end) for the given local time text.
QString formatAppLogLine(QtMsgType type, const QString &category, const QString &message, const QString &timeText);

// Where appLogHandler writes: beside the executable, or the bare name when the
// application's directory does not exist.
QString appLogFilePath();

} // namespace Orvane
