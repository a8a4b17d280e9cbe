#pragma once

#include "../support/LauncherDriver.h"

#include <QJsonObject>
#include <QList>
#include <QStringList>

#include <functional>

class LauncherSandbox;

// One run of the launcher's test build in a sandbox, seen from the player's
// chair: what the window shows, the message boxes of this run, the clicks.
class LauncherRun
{
public:
    enum class Answer { No, Yes };

    LauncherRun(LauncherSandbox &sandbox, const QStringList &arguments = {}, Answer answer = Answer::No);
    ~LauncherRun();

    // Extra variables for the launcher's test build, before start().
    void setEnvironment(const QString &name, const QString &value);
    bool start();
    bool isRunning() const;

    // The state seen last by a wait.
    QJsonObject state() const { return m_driver.lastState(); }
    int status() const;
    // Every status the installer went through, in order, as of the last state.
    QList<int> statusHistory() const;
    // "kind\ttitle\ttext" of every box this run showed.
    QStringList dialogs() const;

    bool waitForState(const std::function<bool(const QJsonObject &)> &condition, int timeoutMs);
    bool waitForStatus(int status, int timeoutMs);
    // The main button reads `text` and can be clicked.
    bool waitForButton(const QString &text, int timeoutMs);
    bool waitForDialog(const QString &fragment, int timeoutMs);

    // A mouse click on one of the window's buttons by its object name.
    bool click(const QString &button);
    // Waits until the main button reads `text` and can be clicked, then clicks it.
    bool clickWhenButtonReads(const QString &text, int timeoutMs);
    // What a crash or the task manager does: no chance to save anything.
    void killHard();
    bool waitForExit(int timeoutMs);
    int exitCode() const;

    // The launcher's own log, "OrvaneLauncher.log" (this run's only: it is
    // recreated at each start).
    QByteArray log() const;
    // The last state, the boxes and the end of the launcher's log, for a
    // failure message.
    QString describe() const;

private:
    LauncherSandbox &m_sandbox;
    LauncherDriver m_driver;
    QStringList m_arguments;
    int m_dialogsBefore = 0;
};
