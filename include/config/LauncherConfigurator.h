#pragma once

#include "reporting/Failure.h"
#include "reporting/LauncherTypes.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QVariantMap>
#include <memory>

class QSettings;

namespace Orvane {

// The launcher's single store of persistent settings: one map of string keys,
// persisted encrypted in "configure.dll" beside the launcher and mirrored to the
// per-user settings (the registry on Windows) so that a lost file can be rebuilt.
// Used on the GUI thread; only the file writes run on a background thread.
// Its users learn of changes through valueChanged(). The step logger is
// FailureReporter's: a load only names the installation to it and reports
// the load's own two steps.
class LauncherConfigurator : public QObject
{
    Q_OBJECT
public:
    static LauncherConfigurator *instance();

    // Longest value setValue stores (characters). Every value is a version,
    // a digest, a URL or a folder; a longer one is a server's fault.
    static constexpr int kMaxValueLength = 4096;

    ErrorCode load();
    QString value(const QString &key) const;
    // 0: stored; 2: empty, nothing stored; 3: longer than kMaxValueLength,
    // reported, the previous value kept.
    int setValue(const QString &key, const QString &value);

    QString launcherDirectory();
    QString configurePath() const;
    QString currentGameVersion() const;
    QString currentLauncherVersion() const;
    void setCurrentGameVersion(quint64 version);
    void applyNewGameVersion();
    bool saveTo(const QString &path);
    bool UpdateConfigureJson(const QStringList &arguments);

    // Kept for the callers that still report through the store: both go to
    // FailureReporter::stepLogger().
    void logErrorStep(const LaunchStep &step, const ErrorCode &code, const QString &message, const QString &detail,
                      const QString &url);
    void logStep(const LaunchStep &step);

    static QString AesEncrypt(const QString &plain);
    static QString AesDecrypt(const QString &hex);

    // Base URLs of the publisher's services: production unless "configure.dll"
    // names others under "configServerUrl" / "logServerUrl".
    QString configServerUrl() const;
    QString logServerUrl() const;

    // Blocks until every background save scheduled so far is on disk.
    void waitForPendingSaves();

signals:
    // A key's value is another than before, in the map (its save may still
    // be on its way): from setValue, and once a load is done for every key
    // the load gave another value. Not for a value set again unchanged.
    void valueChanged(const QString &key);

private:
    LauncherConfigurator();
    ~LauncherConfigurator() override;
    Q_DISABLE_COPY(LauncherConfigurator)

    ErrorCode loadValues();

    // What reading "configure.dll" gave: the values, or why there are none.
    enum class FileState { Good, Missing, Unreadable, Damaged };
    static FileState readFile(const QString &path, QVariantMap *values, QString *reason);
    // The mirror's values that have the shape their key needs; an entry
    // "pf" and "channel_id" both usable means it can stand in for the file.
    QVariantMap usableMirrorValues() const;
    static bool isInstallationMirror(const QVariantMap &mirror);
    ErrorCode rebuildFromMirror(FileState state, const QString &reason, const QVariantMap &mirror);
    void applyDefaults(const QVariantMap &mirror);
    void mirrorValues();
    void scheduleSave();
    // Runs on the save thread: the file as it is now, with the keys this
    // process set (`changed`, and those of earlier failed saves) taken from
    // `snapshot`.
    Failure saveChanges(const QString &path, const QVariantMap &snapshot, const QSet<QString> &changed);
    // A failed save leaves the previous file as it was and returns what to
    // tell the user and the logging service.
    static Failure writeFile(const QString &path, const QVariantMap &values);

    QString m_launcherDir;
    std::unique_ptr<QSettings> m_settings;
    QVariantMap m_values;
    // While a load runs its changes are announced at its end, all at once.
    bool m_loading = false;
    QString m_configurePath;
    bool m_mirrorToRegistry = true;
    // A version handed over on the command line before the first load: it is
    // applied to what that load reads, so a load that fails writes nothing.
    QString m_pendingLauncherVersion;
    // Keys set since the last scheduled save (GUI thread).
    QSet<QString> m_changedKeys;
    // Keys whose save failed, carried to the next save (save thread only).
    QSet<QString> m_unsavedKeys;
    // One thread: saves run one after another in the order they were
    // scheduled, so the last scheduled content is what stays on disk.
    QThreadPool m_savePool;
};

} // namespace Orvane
