#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

#include "PublisherFixture.h"

// What the updater's tests share: a published launcher version 7, an installed
// version 6 in a folder with a blank in its name (stand-in launcher, user's
// configuration, archiver link, the updater's temporary copy), the updater run as
// a real process and the records it leaves.
namespace UpdaterTest {

extern const QString kStarts;
extern const QString kLog;
extern const QString kPackage;
extern const QString kDownloadFolder;
extern const QByteArray kUserConfiguration;
extern const int kUpdaterTimeoutMs;

bool copyProgram(const QString &from, const QString &to);
// Every entry below dir with its content (links by their target, programs marked),
// except what a run writes on purpose: the updater's log and the stand-in's record.
QMap<QString, QByteArray> snapshot(const QString &dir, const QStringList &ignored = {});
// The updater's download folder and the package in it.
QStringList downloadEntries();

// The updater starts the real launcher detached: it is found by its program path,
// which lies in the test's own folder, and ended the way a user's logout would.
class LauncherEnder
{
public:
    explicit LauncherEnder(const QString &program)
        : m_program(program)
    {
    }
    ~LauncherEnder() { run(); }
    int run() const;

private:
    QString m_program;
};

class UpdaterFixture
{
protected:
    void checkPrograms();
    void setUpFixture();
    void tearDownFixture();

    // Publishes launcher version 7 from m_source (the publisher's own packing).
    void publish();
    void publishFrom(const QString &source);
    // Publishes a package packed here from folder, bypassing the publisher's rule that
    // never packs "configure.dll".
    void publishPackedFrom(const QString &folder);
    void editVersionDocument(const std::function<void(QJsonObject &)> &edit);
    void prepareLauncher(const QString &dir);
    // Runs the updater (from program) with the arguments and waits for it to end.
    void runUpdater(const QStringList &arguments, const QString &program = QString(),
                    const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
    // The argument lists the stand-in launcher in dir was started with.
    QStringList launcherStarts(const QString &dir);
    QStringList standardArguments(const QString &cdnUrl = QString()) const;
    QString cdnUrl() const;
    QString publishedPackage() const;
    QString downloadedPackage() const;
    QString updaterLog(const QString &dir) const;

    std::unique_ptr<PublisherFixture> m_publisher;
    std::unique_ptr<QTemporaryDir> m_root;
    QString m_source;
    QString m_launcherDir;
};

} // namespace UpdaterTest
