#pragma once

#include "Archiver.h"
#include "ContentLayout.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace OrvanePublisher {

struct BuildOptions
{
    QString contentDir;
    bool fresh = false; // wipe the content folder first
    bool skipGame = false; // publish no game version (a launcher update alone)
    qint64 gameVersion = 0; // 0 = one above the newest published version (1 for a new folder)
    qint64 volumeBytes = 1024 * 1024;
    qint64 gameDataBytes = 3 * 1024 * 1024;
    int gameExitCode = 0; // what the sample game returns
    int gameRunMs = 0; // how long the sample game stays running
    QString gameProgram; // the compiled sample game; empty = look beside this tool
    qint64 launcherVersion = 0; // 0 = keep the published launcher package (version 1 if there is none)
    QString launcherDir; // folder to pack; empty = the launcher programs beside this tool
    QString archiver; // 7-Zip command; empty = 7zz or 7z from PATH
    QString archiveMethod; // 7-Zip method of the game archive ("PPMd" unpacks slowly); empty = 7-Zip's
};

// Builds the content the service publishes: the sample game packed into a
// multi-volume 7z archive plus one extra file, the manifest "Package.json",
// the launcher package with "version/version.json", and the news pages.
// Each call publishes one more game version beside the ones already there.
class ContentBuilder
{
public:
    explicit ContentBuilder(const BuildOptions &options);

    bool build();
    QString error() const { return m_error; }
    QStringList messages() const { return m_messages; }
    qint64 builtGameVersion() const { return m_builtGameVersion; }

    static QString defaultGameProgram();
    static QStringList defaultLauncherFiles();

private:
    bool prepareContentDir();
    bool buildGame(qint64 version);
    bool stageGame(const QString &stageDir, qint64 version);
    bool writeGameData(const QString &path, qint64 size, qint64 seed);
    QJsonObject packGame(const QString &stageDir, qint64 version, bool *ok);
    QJsonObject subPackage(const QString &path, const QString &unpackType);
    bool writeFileList(const QString &stageDir, const QString &target);
    bool publishPackage(const QJsonObject &package);
    bool buildLauncherPackage();
    bool stageLauncher(const QString &stageDir);
    bool writeJson(const QString &path, const QJsonObject &object);
    bool writeText(const QString &path, const QByteArray &text);
    qint64 newestPublishedGameVersion() const;
    bool fail(const QString &message);

    BuildOptions m_options;
    ContentLayout m_layout;
    Archiver m_archiver;
    QString m_error;
    QStringList m_messages;
    qint64 m_builtGameVersion = 0;
};

} // namespace OrvanePublisher
