#pragma once

#include "../support/LauncherSandbox.h"
#include "PublisherProcess.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

// Everything a player's machine and the publisher hold for one scenario: the
// publisher service running on its own content, and a launcher directory
// (with a blank in its path) holding the launcher, the updater, 7-Zip and the
// "configure.dll" the installer step wrote, in a private HOME.
class PlayerWorld
{
public:
    PlayerWorld();
    // Ends whatever still runs from the sandbox: a launcher the updater
    // started, an archiver that outlived a killed launcher, the game.
    ~PlayerWorld();

    // Publishes game version 1 with `buildArgs`, starts the service and
    // installs the launcher. False with error() set when any step failed.
    bool setUp(const QStringList &buildArgs = {});

    PublisherProcess &publisher() { return m_publisher; }
    LauncherSandbox &sandbox() { return m_sandbox; }
    QString error() const { return m_error; }

    QString gameDir() const;
    QString packageDir() const;
    QJsonObject config() const { return m_sandbox.readConfig(); }
    // Changes one key while no launcher runs, as the settings window would.
    bool setConfigValue(const QString &key, const QString &value);

    // Empty when the game folder holds exactly the files of the published
    // list of `gameVersion` with their sizes and MD5s (besides what the
    // launcher and the game write there themselves); else what differs.
    QString differenceFromPublished(int gameVersion) const;
    // 7-Zip processes working on this world's files.
    int archiversRunning() const;
    // The sample game's record of its starts (one JSON object per start).
    QList<QJsonObject> gameStarts() const;

private:
    LauncherSandbox m_sandbox;
    PublisherProcess m_publisher;
    QString m_error;
};
