#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <QVariantMap>
#include <functional>

class QProcess;

// The launcher run as a real program in a private world: its own launcher
// directory, HOME, configuration, data, temp and runtime folders, and message
// boxes recorded in a file instead of shown. Processes still running when the
// sandbox goes are killed.
class LauncherSandbox
{
public:
    LauncherSandbox();
    ~LauncherSandbox();

    bool isValid() const { return m_root.isValid(); }
    QString filePath(const QString &name) const { return m_root.filePath(name); }

    // Where the launcher is copied to and runs from (default: a folder with a
    // space in its name inside the sandbox).
    QString launcherDir() const { return m_launcherDir; }
    void setLauncherDir(const QString &dir) { m_launcherDir = dir; }
    bool installLauncher() const;
    QString configurePath() const;

    // `runtimeDir` stands for the user: runs with different runtime folders
    // are different users.
    // `prepare` sees the process before it starts (a test's own environment
    // switches, channels).
    QProcess *launch(const QStringList &args = {}, const QString &runtimeDir = QString(),
                     const std::function<void(QProcess *)> &prepare = {});
    // The private world launch() gives the launcher, for programs that start it
    // themselves (the updater); they pass it on to the launcher.
    QProcessEnvironment environment(const QString &runtimeDir = QString()) const;
    void killAll();

    // "kind\ttitle\ttext" lines of the boxes shown so far, without the
    // network warning of a launcher whose configuration names no reachable
    // configuration server (these tests run it without one).
    QString dialogs() const;

    bool writeConfig(const QJsonObject &object) const;
    bool writeRaw(const QByteArray &bytes) const;
    QByteArray configBytes() const;
    QJsonObject readConfig() const;

    // The per-user mirror of the configuration.
    QString mirrorPath() const;
    void writeMirror(const QVariantMap &values) const;
    QString mirrorText() const;

private:
    QTemporaryDir m_root;
    QString m_launcherDir;
    QList<QProcess *> m_processes;
};
