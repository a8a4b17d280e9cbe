#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace OrvanePublisher {

struct InstallOptions
{
    QString launcherDir;
    QString serviceUrl; // base URL of the publisher service, e.g. http://127.0.0.1:47700
    QString pf; // empty = keep the installed value, else "3"
    QString channelId; // empty = keep the installed value, else "7"
    QString packageVersion; // empty = keep the installed value, else "1"
    bool fresh = false; // start from an empty configuration
    QString archiver; // 7-Zip command for the "7z" link; empty = 7zz or 7z from PATH
};

// What an installation package does before the launcher's first start: it
// writes "configure.dll" (through the launcher's own cipher) with "pf",
// "channel_id", "packageVersion" and the keys that point the launcher at the
// publisher service, and makes sure the archiver "7z" lies beside the launcher.
//
// An existing configuration is kept and only updated (service keys; the other
// keys when given): re-running the installer for a new service port must not
// throw away the user's installed game version or install folder.
class LauncherInstaller
{
public:
    explicit LauncherInstaller(const InstallOptions &options);

    bool install();
    QString error() const { return m_error; }
    QStringList messages() const { return m_messages; }

    static QVariantMap readConfiguration(const QString &path, QString *error);
    static bool writeConfiguration(const QString &path, const QVariantMap &values, QString *error);

private:
    QVariantMap startingValues();
    void setNumber(QVariantMap *values, const QString &key, const QString &given, const QString &fallback);
    bool ensureArchiver();
    bool fail(const QString &message);

    InstallOptions m_options;
    QString m_error;
    QStringList m_messages;
};

} // namespace OrvanePublisher
