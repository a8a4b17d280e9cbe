#pragma once

#include "../downloader/DialogRecorder.h"
#include "../downloader/IsolatedHome.h"
#include "../publisher/PublisherFixture.h"
#include "reporting/Failure.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPair>
#include <QStringList>

#include <memory>

namespace Orvane {
class GameInstaller;
}

// Everything an installer test stands on: a private home, the local publisher
// service with its sample content, a loaded configuration pointing at it, and
// recorders for message boxes and failures (which still reach the publisher's
// logging service).
class InstallerBed
{
public:
    InstallerBed();
    ~InstallerBed();

    // Builds content (game version 1 unless adjusted), starts the service and
    // loads the configuration. Call once, from initTestCase.
    bool start(const std::function<void(OrvanePublisher::BuildOptions &)> &adjustBuild = {});

    // An installer that unpacks with the archiver beside the built programs.
    static std::unique_ptr<Orvane::GameInstaller> newInstaller();
    // The newest game version the loaded configuration knows.
    static qint64 newestVersion();
    PublisherFixture &publisher() { return m_publisher; }
    OrvanePublisher::ContentLayout layout() const;

    // A new empty installation folder (its name may hold blanks and any letters),
    // made the configured one.
    QString newInstallDir(const QString &name);
    // An existing folder (on a small disk, say) made the configured one.
    QString useInstallDir(const QString &dir);
    QString installDir() const;
    QString packageDir() const;
    QString gameDir() const;

    // The configuration server's reply applied and the manifest loaded.
    bool applyServerConfig(Orvane::GameInstaller &installer);

    // Every published package file of a version copied into "temp", as a
    // finished download leaves them (the folder marked as the launcher's).
    bool copyPublishedPackages(qint64 version);
    // The published game unpacked straight into "Tessel".
    bool unpackPublishedGame(qint64 version);
    // What "filelist.txt" of a version lists, compared with the game folder:
    // an empty list when every file is there with its size and MD5.
    QStringList gameFolderDifferences(qint64 version) const;

    QList<Orvane::Failure> failures() const { return m_failures; }
    // The failure reports the publisher's logging service received ("report" of each line).
    QList<QJsonObject> bugReports();
    bool hasFailure(Orvane::LaunchStep step, Orvane::ErrorCode code) const;
    void clearRecords();
    DialogRecorder &dialogs() { return m_dialogs; }

    // Overwrites bytes in the middle of a file; its size stays.
    static bool damage(const QString &path);

private:
    IsolatedHome m_home;
    DialogRecorder m_dialogs;
    PublisherFixture m_publisher;
    QList<Orvane::Failure> m_failures;
    QString m_configurePath;
    QString m_installDir;
    QTemporaryDir m_installs;
};
