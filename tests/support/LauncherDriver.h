#pragma once

#include <QJsonObject>
#include <QStringList>
#include <functional>

class LauncherSandbox;
class QProcess;

// The test build of the launcher started from a sandbox with its window
// driver on (tests/support/WindowDriver.h): commands go to its standard input,
// each reply is one JSON line. The window is real: under Xvfb when a display
// is there, else offscreen.
class LauncherDriver
{
public:
    explicit LauncherDriver(LauncherSandbox &sandbox);

    // Extra variables for the launcher (e.g. ORVANE_DIALOG_ANSWER=yes).
    void setEnvironment(const QString &name, const QString &value);
    QProcess *start(const QStringList &args = {});
    QProcess *process() const { return m_process; }

    // The reply to one command; an empty object when none came in time or the
    // launcher is gone.
    QJsonObject send(const QString &command, int timeoutMs = 60000);
    QJsonObject state() { return send(QStringLiteral("state")); }
    // Asks for the state (while the event loop runs) until `done` holds;
    // the last state seen is kept for the failure message.
    bool waitFor(const std::function<bool(const QJsonObject &)> &done, int timeoutMs);
    QJsonObject lastState() const { return m_last; }

private:
    LauncherSandbox &m_sandbox;
    QList<QPair<QString, QString>> m_extra;
    QProcess *m_process = nullptr;
    QByteArray m_pending;
    QJsonObject m_last;
};
