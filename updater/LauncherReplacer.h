#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QFile;
class QLockFile;

// Copies an unpacked launcher package over the launcher's folder, sub-folders
// included, as one step that either happens whole or not at all, even when the
// process is killed halfway.
//
// Every change is written to a journal in a work folder inside the launcher's
// folder before it is made: a replaced entry is renamed aside into the work folder
// (a rename needs no free space and works for running programs), a new one is
// noted before it appears. New content is complete in the work folder before it
// is renamed into place. After the last entry the work folder is renamed to its
// committed name in one step; only then is the update done. A work folder found
// later under its uncommitted name is undone from its journal, by the updater and
// by the launcher at start, so the folder a player starts is never a mix of two
// versions.
//
// Never replaced or moved: the player's configuration "configure.dll" (a package
// may create it when there is none), a real folder where the package has a file,
// and the updater's own entries. Links in the launcher's folder are moved aside as
// links, never written through; a package that holds a link or a special file is
// refused as a whole.
//
// Core only: the launcher links this too, and nothing here needs widgets.
class LauncherReplacer
{
public:
    // Backup folders of updaters before the journal: files only, restored as such.
    static const char *const BackupPrefix;
    // The work folder of a running (or interrupted) update.
    static const char *const WorkPrefix;
    // A work folder whose update finished: only removed, never restored.
    static const char *const CommittedPrefix;
    // Held by whoever changes the launcher's files (the updater for its whole run,
    // the launcher while it restores).
    static const char *const LockName;

    // Where the updater is, for a test that stops a real replacement at one of them.
    enum class Step { BeforeEntry, AfterMoveAside, BeforeCommit, AfterCommit };
    using StepHook = std::function<void(Step step, const QString &relative)>;

    LauncherReplacer(const QString &packageDir, const QString &launcherDir);
    ~LauncherReplacer();

    // The caller holds lock(launcherDir). True when the whole package is in place;
    // false with the launcher's folder as it was before (errorString() says what failed).
    bool run();
    QString errorString() const;
    void setStepHook(const StepHook &hook);

    // The lock of the launcher's folder, or null while another live process holds it.
    // A lock left by a killed process is taken over.
    static std::unique_ptr<QLockFile> lock(const QString &launcherDir);

    enum class Recovery { NothingFound, Restored, Incomplete, Busy };
    // What the launcher calls at start: takes the lock (Busy, and nothing touched,
    // while an updater holds it), then as restoreWhileLocked.
    static Recovery restoreInterruptedUpdates(const QString &launcherDir);
    // An interrupted update is undone from its journal; a committed one's leftovers
    // are removed. The caller holds the lock.
    static Recovery restoreWhileLocked(const QString &launcherDir);

private:
    bool scanPackage(QStringList *entries);
    bool isKeptTopLevel(const QString &name, bool isDir) const;
    bool placeDirectory(const QString &relative);
    bool placeFile(const QString &relative);
    bool moveAside(const QString &relative);
    bool note(char operation, const QString &relative);
    bool commit();
    void hook(Step step, const QString &relative = QString()) const;
    bool fail(const QString &message);

    QString m_packageDir;
    QString m_launcherDir;
    QString m_workDir;
    QString m_error;
    QStringList m_launcherTopLevel;
    std::unique_ptr<QFile> m_journal;
    StepHook m_hook;
};
