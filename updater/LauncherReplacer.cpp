#include "LauncherReplacer.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

#include <algorithm>

const char *const LauncherReplacer::BackupPrefix = "SelfUpdater_temp.backup-";

namespace {

const QString kConfigurationName = QStringLiteral("configure.dll");
const qint64 kCopyBlock = 256 * 1024;

} // namespace

LauncherReplacer::LauncherReplacer(const QString &packageDir, const QString &launcherDir)
    : m_packageDir(QDir(packageDir).absolutePath())
    , m_launcherDir(QDir(launcherDir).absolutePath())
{
}

QString LauncherReplacer::errorString() const
{
    return m_error;
}

bool LauncherReplacer::run()
{
    QTemporaryDir backup(QDir(m_launcherDir).filePath(QLatin1String(BackupPrefix) + QStringLiteral("XXXXXX")));
    if (!backup.isValid())
        return fail(QStringLiteral("cannot create a backup folder in %1: %2").arg(m_launcherDir, backup.errorString()));
    // Removed only once nothing in it is needed: after success, or after every
    // replaced file went back. Otherwise the user's old files stay there.
    backup.setAutoRemove(false);
    m_backupDir = backup.path();
    const bool copied = copyAll();
    if (copied || rollBack())
        QDir(m_backupDir).removeRecursively();
    return copied;
}

void LauncherReplacer::restoreInterruptedUpdates(const QString &launcherDir)
{
    const QDir launcher(launcherDir);
    const QStringList leftovers = launcher.entryList({QLatin1String(BackupPrefix) + QLatin1Char('*')},
                                                     QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &name : leftovers) {
        const QString backupDir = launcher.filePath(name);
        bool restored = true;
        QDirIterator it(backupDir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            const QString target = launcher.filePath(it.filePath().mid(backupDir.size() + 1));
            const QFileInfo present(target);
            // What is at the target came from the interrupted update.
            const bool cleared = (!present.exists() && !present.isSymLink()) || QFile::remove(target);
            if (!cleared || !QDir().mkpath(present.absolutePath()) || !QFile::rename(it.filePath(), target)) {
                qDebug() << "cannot put back" << target << "from" << it.filePath();
                restored = false;
            }
        }
        qDebug() << "interrupted update undone from" << backupDir;
        if (restored)
            QDir(backupDir).removeRecursively();
    }
}

bool LauncherReplacer::copyAll()
{
    QStringList entries;
    QDirIterator it(m_packageDir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        entries << it.filePath().mid(m_packageDir.size() + 1);
    }
    // A folder sorts before everything inside it, so it exists before its files.
    std::sort(entries.begin(), entries.end());
    for (const QString &relative : qAsConst(entries)) {
        const QFileInfo source(QDir(m_packageDir).filePath(relative));
        const bool placed = source.isDir() && !source.isSymLink() ? placeDirectory(relative) : placeFile(relative);
        if (!placed)
            return false;
    }
    return true;
}

bool LauncherReplacer::placeDirectory(const QString &relative)
{
    const QString target = QDir(m_launcherDir).filePath(relative);
    const QFileInfo info(target);
    if (info.isDir() && !info.isSymLink())
        return true;
    // A file (or link) where the package has a folder gives way like a replaced file.
    if ((info.exists() || info.isSymLink()) && !moveAside(target, relative))
        return false;
    if (!QDir().mkdir(target))
        return fail(QStringLiteral("cannot create folder %1").arg(target));
    m_createdDirs << target;
    return true;
}

bool LauncherReplacer::placeFile(const QString &relative)
{
    const QString target = QDir(m_launcherDir).filePath(relative);
    const QFileInfo info(target);
    const bool present = info.exists() || info.isSymLink();
    if (present && info.fileName() == kConfigurationName) {
        qDebug() << "kept" << target;
        return true;
    }
    // A link or a folder goes first: writing "to" a link would write into whatever
    // it points at, outside the launcher's folder.
    const bool early = present && (info.isSymLink() || info.isDir());
    if (early && !moveAside(target, relative))
        return false;
    if (!copyFile(QDir(m_packageDir).filePath(relative), target, present && !early ? relative : QString()))
        return false;
    m_createdFiles << target;
    return true;
}

bool LauncherReplacer::moveAside(const QString &target, const QString &relative)
{
    const QString backup = QDir(m_backupDir).filePath(relative);
    if (!QDir().mkpath(QFileInfo(backup).absolutePath()) || !QFile::rename(target, backup))
        return fail(QStringLiteral("cannot move %1 aside to %2").arg(target, backup));
    m_movedAside.append(qMakePair(target, backup));
    return true;
}

// Every write and the final rename are checked: on a full disk the target never
// appears half written, and the copy fails instead. The new content is complete
// beside the target before the old file is moved aside, so even a crash leaves the
// launcher without a file only for the moment between two renames.
bool LauncherReplacer::copyFile(const QString &source, const QString &target, const QString &replacedRelative)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1: %2").arg(source, in.errorString()));
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot write %1: %2").arg(target, out.errorString()));
    while (!in.atEnd()) {
        const QByteArray block = in.read(kCopyBlock);
        if (block.isEmpty() && in.error() != QFileDevice::NoError)
            return fail(QStringLiteral("cannot read %1: %2").arg(source, in.errorString()));
        if (out.write(block) != block.size())
            return fail(QStringLiteral("cannot write %1: %2").arg(target, out.errorString()));
    }
    if (!replacedRelative.isEmpty() && !moveAside(target, replacedRelative))
        return false;
    if (!out.commit())
        return fail(QStringLiteral("cannot write %1: %2").arg(target, out.errorString()));
    // Programs must stay programs: the execute bits come with the file.
    QFile::setPermissions(target, in.permissions());
    return true;
}

bool LauncherReplacer::rollBack()
{
    qDebug() << "rolling back:" << m_error;
    bool restored = true;
    for (auto it = m_createdFiles.crbegin(); it != m_createdFiles.crend(); ++it) {
        if (!QFile::remove(*it))
            qDebug() << "cannot remove" << *it;
    }
    for (auto it = m_createdDirs.crbegin(); it != m_createdDirs.crend(); ++it) {
        if (!QDir().rmdir(*it))
            qDebug() << "cannot remove folder" << *it;
    }
    for (auto it = m_movedAside.crbegin(); it != m_movedAside.crend(); ++it) {
        if (!QFile::rename(it->second, it->first)) {
            qDebug() << "cannot put back" << it->first << "from" << it->second;
            restored = false;
        }
    }
    m_createdFiles.clear();
    m_createdDirs.clear();
    m_movedAside.clear();
    return restored;
}

bool LauncherReplacer::fail(const QString &message)
{
    m_error = message;
    return false;
}
