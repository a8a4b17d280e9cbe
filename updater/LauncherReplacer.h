#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// Copies an unpacked launcher package over the launcher's folder, sub-folders
// included, as one step that either happens whole or not at all: every file it
// replaces is moved aside into a backup folder inside the launcher's folder once
// its successor is fully written (a rename, so it needs no free space and works for
// programs that are running), and put back if any later file cannot be written. An existing "configure.dll"
// is the user's configuration and is never replaced; a package may create one.
class LauncherReplacer
{
public:
    // Backup folders start with the updater's temporary name, which the publisher
    // never packs, so a folder left behind by a crash is not mistaken for content.
    static const char *const BackupPrefix;

    LauncherReplacer(const QString &packageDir, const QString &launcherDir);

    // True when the whole package is in place; false with the launcher's folder as
    // it was before (errorString() says what failed).
    bool run();

    // A backup folder found in the launcher's folder means an earlier update stopped
    // halfway (the updater was killed, the machine went down) or could not put every
    // file back: it holds the launcher's own files. They go back over what that
    // update left, so the launcher is whole again whatever this update does.
    static void restoreInterruptedUpdates(const QString &launcherDir);
    QString errorString() const;

private:
    bool copyAll();
    bool placeDirectory(const QString &relative);
    bool placeFile(const QString &relative);
    bool moveAside(const QString &target, const QString &relative);
    // replacedRelative: the package path of a file already at target, moved aside
    // just before the new one takes its place; empty when target is new.
    bool copyFile(const QString &source, const QString &target, const QString &replacedRelative);
    bool rollBack();
    bool fail(const QString &message);

    QString m_packageDir;
    QString m_launcherDir;
    QString m_backupDir;
    QString m_error;
    QStringList m_createdDirs;
    QStringList m_createdFiles;
    QList<QPair<QString, QString>> m_movedAside; // (target, backup)
};
