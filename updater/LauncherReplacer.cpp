#include "LauncherReplacer.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryDir>

#include <algorithm>
#include <filesystem>
#include <system_error>

const char *const LauncherReplacer::BackupPrefix = "SelfUpdater_temp.backup-";
const char *const LauncherReplacer::WorkPrefix = "SelfUpdater_temp.update-";
const char *const LauncherReplacer::CommittedPrefix = "SelfUpdater_temp.done-";
const char *const LauncherReplacer::LockName = "SelfUpdater_temp.lock";

namespace fs = std::filesystem;

namespace {

const QString kConfigurationName = QStringLiteral("configure.dll");
// Everything the updater keeps in the launcher's folder starts with this: the
// running copy of itself, its lock, work and download folders.
const QString kUpdaterOwnPrefix = QStringLiteral("SelfUpdater_temp");
const QString kJournalName = QStringLiteral("journal");
const QString kMovedDir = QStringLiteral("old");
const QString kStagedDir = QStringLiteral("new");
const qint64 kCopyBlock = 256 * 1024;

fs::path fsPath(const QString &path)
{
#ifdef Q_OS_WIN
    return fs::path(path.toStdWString());
#else
    return fs::path(QFile::encodeName(path).toStdString());
#endif
}

// Qt's file operations follow links (a dangling link "does not exist" and cannot
// be renamed); these act on the entry itself, whatever it is.
fs::file_type typeOf(const QString &path)
{
    std::error_code error;
    return fs::symlink_status(fsPath(path), error).type();
}

bool isPresent(const QString &path)
{
    const fs::file_type type = typeOf(path);
    return type != fs::file_type::not_found && type != fs::file_type::none;
}

bool isRealDir(const QString &path)
{
    return typeOf(path) == fs::file_type::directory;
}

bool renameEntry(const QString &from, const QString &to)
{
    std::error_code error;
    fs::rename(fsPath(from), fsPath(to), error);
    if (error)
        qDebug() << "cannot rename" << from << "to" << to << QString::fromStdString(error.message());
    return !error;
}

// A link goes as a link, a folder only when empty: nothing below it is touched.
bool removeEntry(const QString &path)
{
    if (!isPresent(path))
        return true;
    std::error_code error;
    fs::remove(fsPath(path), error);
    if (error)
        qDebug() << "cannot remove" << path << QString::fromStdString(error.message());
    return !error;
}

bool isPlainRelative(const QString &relative)
{
    if (relative.isEmpty() || relative.startsWith(QLatin1Char('/')) || relative.contains(QLatin1Char('\\')))
        return false;
    for (const QString &part : relative.split(QLatin1Char('/'))) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    }
    return true;
}

// Every folder between base and the entry is a real folder: an entry reached
// through a link would lie outside.
bool hasRealParents(const QString &base, const QString &relative)
{
    const QStringList parts = relative.split(QLatin1Char('/'));
    QString path = base;
    for (int i = 0; i + 1 < parts.size(); ++i) {
        path += QLatin1Char('/') + parts.at(i);
        if (!isRealDir(path))
            return false;
    }
    return true;
}

bool hasControlCharacters(const QString &name)
{
    return std::any_of(name.cbegin(), name.cend(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

// Undoes the journal of an update, last change first. Safe to run again after it
// stopped halfway: what is already back is not found in the work folder any more.
bool replayJournal(const QString &launcherDir, const QString &workDir)
{
    QFile journal(workDir + QLatin1Char('/') + kJournalName);
    if (!journal.exists())
        return true;
    if (!journal.open(QIODevice::ReadOnly)) {
        qDebug() << "cannot read" << journal.fileName() << journal.errorString();
        return false;
    }
    const QList<QByteArray> lines = journal.readAll().split('\n');
    bool restored = true;
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        if (it->isEmpty())
            continue; // the end of the last line, or a line cut by the kill
        const QString relative = QString::fromUtf8(it->mid(2));
        const char operation = it->at(0);
        if (it->size() < 3 || it->at(1) != ' ' || (operation != 'C' && operation != 'M') ||
            !isPlainRelative(relative) || !hasRealParents(launcherDir, relative)) {
            qDebug() << "journal line ignored:" << QString::fromUtf8(*it);
            continue;
        }
        const QString target = launcherDir + QLatin1Char('/') + relative;
        if (operation == 'C') {
            restored = removeEntry(target) && restored;
            continue;
        }
        const QString moved = workDir + QLatin1Char('/') + kMovedDir + QLatin1Char('/') + relative;
        if (!isPresent(moved))
            continue; // noted, but the kill came before the rename
        if (!removeEntry(target) || !renameEntry(moved, target)) {
            qDebug() << "cannot put back" << target << "from" << moved;
            restored = false;
        }
    }
    return restored;
}

// Backups of updaters before the journal: the launcher's own files and links,
// nothing to say what the update added.
bool restoreBackup(const QString &launcherDir, const QString &backupDir)
{
    bool restored = true;
    QDirIterator it(backupDir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (isRealDir(it.filePath()))
            continue;
        const QString relative = it.filePath().mid(backupDir.size() + 1);
        const QString target = launcherDir + QLatin1Char('/') + relative;
        const bool parentReady =
            QDir().mkpath(QFileInfo(target).absolutePath()) && hasRealParents(launcherDir, relative);
        if (!parentReady || isRealDir(target) || !removeEntry(target) || !renameEntry(it.filePath(), target)) {
            qDebug() << "cannot put back" << target << "from" << it.filePath();
            restored = false;
        }
    }
    return restored;
}

} // namespace

LauncherReplacer::LauncherReplacer(const QString &packageDir, const QString &launcherDir)
    : m_packageDir(QDir(packageDir).absolutePath())
    , m_launcherDir(QDir(launcherDir).absolutePath())
{
}

LauncherReplacer::~LauncherReplacer() = default;

QString LauncherReplacer::errorString() const
{
    return m_error;
}

void LauncherReplacer::setStepHook(const StepHook &hook)
{
    m_hook = hook;
}

std::unique_ptr<QLockFile> LauncherReplacer::lock(const QString &launcherDir)
{
    auto lock = std::make_unique<QLockFile>(QDir(launcherDir).filePath(QLatin1String(LockName)));
    // An update may take long; only a dead owner makes the lock stale, never its age.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return nullptr;
    return lock;
}

LauncherReplacer::Recovery LauncherReplacer::restoreInterruptedUpdates(const QString &launcherDir)
{
    const std::unique_ptr<QLockFile> held = lock(launcherDir);
    if (!held) {
        qDebug() << "launcher folder held by a running update (or not lockable), nothing restored:" << launcherDir;
        return Recovery::Busy;
    }
    return restoreWhileLocked(launcherDir);
}

LauncherReplacer::Recovery LauncherReplacer::restoreWhileLocked(const QString &launcherDir)
{
    const QString base = QDir(launcherDir).absolutePath();
    const QStringList leftovers = QDir(base).entryList({QLatin1String(WorkPrefix) + QLatin1Char('*'),
                                                        QLatin1String(CommittedPrefix) + QLatin1Char('*'),
                                                        QLatin1String(BackupPrefix) + QLatin1Char('*')},
                                                       QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    Recovery result = Recovery::NothingFound;
    for (const QString &name : leftovers) {
        const QString dir = base + QLatin1Char('/') + name;
        if (!isRealDir(dir))
            continue; // a link of that name is not ours to follow
        if (name.startsWith(QLatin1String(CommittedPrefix))) {
            qDebug() << "leftover of a finished update removed:" << dir;
            QDir(dir).removeRecursively();
            continue;
        }
        const bool restored =
            name.startsWith(QLatin1String(WorkPrefix)) ? replayJournal(base, dir) : restoreBackup(base, dir);
        qDebug() << (restored ? "interrupted update undone from" : "interrupted update partly undone from") << dir;
        if (restored)
            QDir(dir).removeRecursively();
        if (!restored)
            result = Recovery::Incomplete;
        else if (result == Recovery::NothingFound)
            result = Recovery::Restored;
    }
    return result;
}

bool LauncherReplacer::run()
{
    QStringList entries;
    if (!scanPackage(&entries))
        return false;
    m_launcherTopLevel =
        QDir(m_launcherDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    QTemporaryDir work(QDir(m_launcherDir).filePath(QLatin1String(WorkPrefix) + QStringLiteral("XXXXXX")));
    if (!work.isValid())
        return fail(QStringLiteral("cannot create a work folder in %1: %2").arg(m_launcherDir, work.errorString()));
    // Removed only once nothing in it is needed: after the commit, or after every
    // change was undone. Otherwise it stays for the next start to finish the undoing.
    work.setAutoRemove(false);
    m_workDir = work.path();
    m_journal = std::make_unique<QFile>(m_workDir + QLatin1Char('/') + kJournalName);
    bool done = QDir(m_workDir).mkdir(kMovedDir) && QDir(m_workDir).mkdir(kStagedDir) &&
                m_journal->open(QIODevice::WriteOnly | QIODevice::NewOnly);
    if (!done)
        fail(QStringLiteral("cannot prepare the work folder %1").arg(m_workDir));
    QStringList skipped;
    for (int i = 0; done && i < entries.size(); ++i) {
        const QString &relative = entries.at(i);
        const bool below = std::any_of(skipped.cbegin(), skipped.cend(), [&relative](const QString &top) {
            return relative.startsWith(top + QLatin1Char('/'));
        });
        if (below)
            continue;
        const bool isDir = isRealDir(m_packageDir + QLatin1Char('/') + relative);
        if (!relative.contains(QLatin1Char('/')) && isKeptTopLevel(relative, isDir)) {
            qDebug() << "kept" << QDir(m_launcherDir).filePath(relative);
            skipped << relative;
            continue;
        }
        hook(Step::BeforeEntry, relative);
        done = isDir ? placeDirectory(relative) : placeFile(relative);
    }
    if (done)
        done = commit();
    m_journal->close();
    if (!done) {
        qDebug() << "rolling back:" << m_error;
        if (replayJournal(m_launcherDir, m_workDir))
            QDir(m_workDir).removeRecursively();
    }
    return done;
}

// Only folders and plain files are copied: a link in a package would make the
// launcher's folder point wherever the package wants, and a name with a line
// break could not be written to the journal.
bool LauncherReplacer::scanPackage(QStringList *entries)
{
    QDirIterator it(m_packageDir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString relative = it.filePath().mid(m_packageDir.size() + 1);
        const fs::file_type type = typeOf(it.filePath());
        if (type != fs::file_type::directory && type != fs::file_type::regular)
            return fail(QStringLiteral("the package holds %1, which is neither a file nor a folder").arg(relative));
        if (hasControlCharacters(relative))
            return fail(QStringLiteral("the package holds a name with control characters"));
        *entries << relative;
    }
    // A folder sorts before everything inside it, so it exists before its files.
    std::sort(entries->begin(), entries->end());
    return true;
}

// The player's configuration, whatever the case of its name or the type of the
// package's entry, and the updater's own entries are never the package's to change.
bool LauncherReplacer::isKeptTopLevel(const QString &name, bool isDir) const
{
    if (name.startsWith(kUpdaterOwnPrefix, Qt::CaseInsensitive))
        return true;
    if (name.compare(kConfigurationName, Qt::CaseInsensitive) != 0)
        return false;
    // A folder would stand where the launcher writes its configuration.
    if (isDir)
        return true;
    return std::any_of(m_launcherTopLevel.cbegin(), m_launcherTopLevel.cend(), [](const QString &present) {
        return present.compare(kConfigurationName, Qt::CaseInsensitive) == 0;
    });
}

bool LauncherReplacer::placeDirectory(const QString &relative)
{
    const QString target = m_launcherDir + QLatin1Char('/') + relative;
    if (isRealDir(target))
        return true;
    // A file or link where the package has a folder gives way like a replaced file;
    // a link is moved as a link, so what it points at is never written.
    if (isPresent(target) && !moveAside(relative))
        return false;
    if (!note('C', relative))
        return false;
    if (!QDir().mkdir(target))
        return fail(QStringLiteral("cannot create folder %1").arg(target));
    return true;
}

bool LauncherReplacer::placeFile(const QString &relative)
{
    const QString target = m_launcherDir + QLatin1Char('/') + relative;
    if (isRealDir(target))
        return fail(
            QStringLiteral("a folder stands where the package has the file %1; it is not replaced").arg(target));
    // The new content is complete beside the work folder's journal before anything
    // of the launcher is touched: a full disk fails here, with nothing changed.
    const QString source = m_packageDir + QLatin1Char('/') + relative;
    const QString staged = m_workDir + QLatin1Char('/') + kStagedDir + QLatin1Char('/') + relative;
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1: %2").arg(source, in.errorString()));
    if (!QDir().mkpath(QFileInfo(staged).absolutePath()) ||
        !hasRealParents(m_workDir, kStagedDir + QLatin1Char('/') + relative))
        return fail(QStringLiteral("cannot write %1").arg(staged));
    QFile out(staged);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return fail(QStringLiteral("cannot write %1: %2").arg(target, out.errorString()));
    while (!in.atEnd()) {
        const QByteArray block = in.read(kCopyBlock);
        if (block.isEmpty() && in.error() != QFileDevice::NoError)
            return fail(QStringLiteral("cannot read %1: %2").arg(source, in.errorString()));
        if (out.write(block) != block.size())
            return fail(QStringLiteral("cannot write %1: %2").arg(target, out.errorString()));
    }
    if (!out.flush())
        return fail(QStringLiteral("cannot write %1: %2").arg(target, out.errorString()));
    out.close();
    if (out.error() != QFileDevice::NoError)
        return fail(QStringLiteral("cannot write %1: %2").arg(target, out.errorString()));
    // Programs must stay programs: the execute bits come with the file.
    QFile::setPermissions(staged, in.permissions());
    if (isPresent(target)) {
        if (!moveAside(relative))
            return false;
        hook(Step::AfterMoveAside, relative);
    } else if (!note('C', relative)) {
        return false;
    }
    if (!renameEntry(staged, target))
        return fail(QStringLiteral("cannot put %1 in place").arg(target));
    return true;
}

bool LauncherReplacer::moveAside(const QString &relative)
{
    const QString target = m_launcherDir + QLatin1Char('/') + relative;
    const QString moved = m_workDir + QLatin1Char('/') + kMovedDir + QLatin1Char('/') + relative;
    if (!note('M', relative))
        return false;
    if (!QDir().mkpath(QFileInfo(moved).absolutePath()) ||
        !hasRealParents(m_workDir, kMovedDir + QLatin1Char('/') + relative) || !renameEntry(target, moved))
        return fail(QStringLiteral("cannot move %1 aside to %2").arg(target, moved));
    return true;
}

// Written before the change it announces: a kill between the two leaves a note
// about something that did not happen, which the undoing recognises.
bool LauncherReplacer::note(char operation, const QString &relative)
{
    const QByteArray line = QByteArray(1, operation) + ' ' + relative.toUtf8() + '\n';
    if (m_journal->write(line) != line.size() || !m_journal->flush())
        return fail(QStringLiteral("cannot write the update journal %1: %2")
                        .arg(m_journal->fileName(), m_journal->errorString()));
    return true;
}

// One rename turns the work folder into a finished update's leftovers: before it,
// an interruption is undone; after it, nothing is ever put back.
bool LauncherReplacer::commit()
{
    hook(Step::BeforeCommit);
    m_journal->close();
    const QString suffix = QFileInfo(m_workDir).fileName().mid(int(qstrlen(WorkPrefix)));
    const QString committed = m_launcherDir + QLatin1Char('/') + QLatin1String(CommittedPrefix) + suffix;
    if (!renameEntry(m_workDir, committed))
        return fail(QStringLiteral("cannot mark the update in %1 as finished").arg(m_workDir));
    hook(Step::AfterCommit);
    if (!QDir(committed).removeRecursively())
        qDebug() << "leftover of the finished update stays until the next start:" << committed;
    return true;
}

void LauncherReplacer::hook(Step step, const QString &relative) const
{
    if (m_hook)
        m_hook(step, relative);
}

bool LauncherReplacer::fail(const QString &message)
{
    if (m_error.isEmpty())
        m_error = message;
    return false;
}
