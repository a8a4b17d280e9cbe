/*
 * Moves named game folders from one parent folder to another in two phases on worker threads.
 * place checks every folder, then puts each one at the target, by a rename on the same volume or
 * by a copy into a hidden staging folder that is then renamed, and sets the old copies aside. Back
 * on the owner's thread, onPlaced runs the commit callback, and cleanUp then deletes the set-aside
 * copies. A failure before the commit undoes the placed steps in reverse order. Job holds the
 * state the threads share, runOnWorker chains each worker to its follow-up, and s_running counts
 * moves across all instances.
 */
#include "installer/InstallationMove.h"

#include "platform/Utils.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <QThread>
#include <QVector>

namespace Orvane {

// Increased in start and decreased either in end or in the destructor for a move that never
// reached end.
std::atomic<int> InstallationMove::s_running{0};

namespace {

QString cleanAbsolute(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool isInside(const QString &path, const QString &folder)
{
    const QString cleanPath = cleanAbsolute(path);
    const QString cleanFolder = cleanAbsolute(folder);
    // The added separator keeps a prefix from matching: /games/a2 does not count as inside
    // /games/a.
    return cleanPath == cleanFolder || cleanPath.startsWith(cleanFolder + QLatin1Char('/'));
}

bool entryExists(const QString &path)
{
    // Counts a dangling link too, which QFileInfo::exists reports as absent because it follows the
    // link.
    return QFileInfo::exists(path) || Utils::IsLink(path);
}

// The volume a folder that may not exist yet will be on.
QString nearestExisting(const QString &path)
{
    QString candidate = cleanAbsolute(path);
    // Walks up until it finds an existing folder: for /d/new/x where only /d exists, the result is
    // /d. It stops at the root, where the parent equals the path.
    while (!QFileInfo(candidate).isDir()) {
        const QString parent = QFileInfo(candidate).absolutePath();
        if (parent == candidate)
            break;
        candidate = parent;
    }
    return candidate;
}

// A rename works only within one mounted file system.
bool sameVolume(const QString &path, const QStorageInfo &volume)
{
    const QStorageInfo here(path);
    return here.isValid() && volume.isValid() && here.rootPath() == volume.rootPath() &&
           here.device() == volume.device();
}

} // namespace

struct InstallationMove::Job
{
    QString from;
    QString to;
    QStringList names;

    enum How { Renamed, Copied };
    struct Placed
    {
        QString name;
        How how;
        QString aside; // where the old copy waits for deletion
    };
    // In the order the folders were placed, which fail walks backwards.
    QVector<Placed> placed;

    Outcome outcome = Moved;
    QString message;
    QStringList leftovers;
    // Set only after the commit callback has run; from then on the destructor no longer undoes the
    // move.
    bool committed = false;

    QString source(const QString &name) const { return QDir(from).filePath(name); }
    QString target(const QString &name) const { return QDir(to).filePath(name); }

    void refuse(Outcome why, const QString &text)
    {
        outcome = why;
        message = text;
    }

    // Undoes what the move did, last step first; the sources end whole.
    void fail(const QString &reason)
    {
        QStringList problems;
        for (int i = placed.size() - 1; i >= 0; --i) {
            const Placed &p = placed.at(i);
            // A copied folder's old copy is renamed back to the source first, then the copy at the
            // target is removed.
            if (!p.aside.isEmpty() && !QDir().rename(p.aside, source(p.name)))
                problems << p.aside;
            if (p.how == Renamed) {
                // A renamed folder is renamed back to where it came from.
                if (!QDir().rename(target(p.name), source(p.name)))
                    problems << target(p.name);
            } else if (!Utils::RemoveDirectory(target(p.name))) {
                problems << target(p.name);
            }
        }
        placed.clear();
        qWarning() << "installation move failed:" << reason << "not undone:" << problems;
        outcome = Failed;
        message = QStringLiteral("迁移游戏失败，游戏仍在原来的位置。\n原因：%1").arg(reason);
        if (!problems.isEmpty())
            message += QStringLiteral("\n以下文件夹未能恢复，请手动检查：%1").arg(problems.join(QStringLiteral("、")));
    }
};

InstallationMove::InstallationMove(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<Outcome>();
}

InstallationMove::~InstallationMove()
{
    // Waits for a running worker so that it stops touching the job before the job is destroyed.
    if (m_thread) {
        m_thread->wait();
        delete m_thread;
    }
    if (!m_job)
        return;
    // Placed but never committed (the launcher is closing): the configuration
    // still names the old folder, so the move is undone.
    if (m_job->outcome == Moved && !m_job->committed)
        m_job->fail(QStringLiteral("the launcher closed"));
    // Balances the count from start, because end was never reached.
    --s_running;
}

bool InstallationMove::isRunning() const
{
    return m_job != nullptr;
}

bool InstallationMove::anyRunning()
{
    return s_running.load() > 0;
}

bool InstallationMove::start(const QString &from, const QString &to, const QStringList &names,
                             std::function<void()> commit)
{
    // One move per instance at a time.
    if (m_job)
        return false;
    m_job = std::make_unique<Job>();
    m_job->from = cleanAbsolute(from);
    m_job->to = cleanAbsolute(to);
    m_job->names = names;
    m_commit = std::move(commit);
    ++s_running;
    runOnWorker(&InstallationMove::place, &InstallationMove::onPlaced);
    return true;
}

void InstallationMove::runOnWorker(void (InstallationMove::*work)(), void (InstallationMove::*then)())
{
    // The QThread object lives on the owner's thread, so finished is delivered there and `then`
    // runs on the owner's thread. m_thread is cleared before `then` runs, so `then` can start the
    // next worker.
    m_thread = QThread::create([this, work] { (this->*work)(); });
    connect(m_thread, &QThread::finished, this, [this, then] {
        m_thread->deleteLater();
        m_thread = nullptr;
        (this->*then)();
    });
    m_thread->start();
}

// Worker thread: checks everything, then puts every folder whole at the
// target and sets the old copies aside.
void InstallationMove::place()
{
    Job &job = *m_job;
    qDebug() << "srcPath : " + job.from + " ,destPath : " + job.to;
    struct Item
    {
        QString name;
        bool rename;
        Utils::DirectoryScan scan;
    };
    QVector<Item> items;
    const QStorageInfo volume(nearestExisting(job.to));
    // Falls back to 4096 bytes when the volume reports no block size.
    const qint64 blockSize = volume.blockSize() > 0 ? volume.blockSize() : 4096;
    qint64 needed = 0;
    qint64 total = 0;
    for (const QString &name : job.names) {
        const QString source = job.source(name);
        // A name that is absent at the source is skipped without a message.
        if (!entryExists(source))
            continue;
        // A refusal only records the outcome and returns; nothing has been placed yet, so there is
        // nothing to undo.
        if (Utils::IsLink(source) || !QFileInfo(source).isDir())
            return job.refuse(Refused, QStringLiteral("原位置的“%1”不是文件夹，无法迁移").arg(name));
        // The target may not lie inside one of the folders being moved.
        if (isInside(job.to, source))
            return job.refuse(Refused, QStringLiteral("不能迁移到游戏文件夹之内，请重新选择安装位置"));
        if (entryExists(job.target(name)))
            return job.refuse(Refused,
                              QStringLiteral("所选位置已有“%1”，为免覆盖其中的文件，请重新选择安装位置").arg(name));
        // Folders that can be renamed are not scanned and add nothing to the space needed.
        Item item{name, sameVolume(source, volume), {}};
        if (!item.rename) {
            item.scan = Utils::ScanDirectory(source, blockSize);
            // Only a copy refuses links and special files.
            if (!item.scan.links.isEmpty() || !item.scan.others.isEmpty())
                return job.refuse(Refused, QStringLiteral("“%1”中有链接或特殊文件，无法迁移到其他磁盘").arg(name));
            needed += item.scan.footprint;
            total += item.scan.bytes;
        }
        items << item;
    }
    // needed sums the footprints of the folders to copy (their block-rounded size) for the space
    // check, while total sums their bytes for progress.
    if (needed > 0) {
        const qint64 available = volume.bytesAvailable();
        if (available < needed) {
            qDebug() << "needSize: " + Utils::FormatSize(needed, 2) + " ,available: " + Utils::FormatSize(available, 2);
            return job.refuse(NoSpace,
                              QStringLiteral("空间不足，迁移游戏需要 %1，所选位置只剩 %2，请重新选择安装位置")
                                  .arg(Utils::FormatSize(needed, 2), Utils::FormatSize(qMax<qint64>(0, available), 2)));
        }
    }
    // The target folder is created only when there is something to move.
    if (!items.isEmpty() && !QDir().mkpath(job.to))
        return job.refuse(Failed, QStringLiteral("无法创建所选的文件夹，请重新选择安装位置"));

    qint64 doneBefore = 0;
    for (Item &item : items) {
        const QString source = job.source(item.name);
        const QString target = job.target(item.name);
        if (item.rename) {
            if (QDir().rename(source, target)) {
                job.placed.append({item.name, Job::Renamed, QString()});
                continue;
            }
            // Refused although on one volume: copied instead, and a copy
            // that does not fit fails and is undone like any other.
            item.scan = Utils::ScanDirectory(source, blockSize);
            // A rename that fails turns the folder into a copy, so its bytes join the progress
            // total.
            total += item.scan.bytes;
        }
        // The copy grows under a hidden name and takes the target name only once it is complete.
        const QString staging = Utils::HiddenSibling(target, QStringLiteral("moving"));
        QString reason;
        // Progress is emitted from the worker thread and counts across folders: with folders of
        // 100 and 50 bytes, 20 bytes into the second one it reports 120 of 150.
        const auto copied = [this, doneBefore, total](qint64 done) { emit progress(doneBefore + done, total); };
        if (!Utils::CopyDirectory(source, staging, copied, &reason))
            return job.fail(reason);
        if (!QDir().rename(staging, target)) {
            // The staging folder is not in `placed`, so fail would not remove it; it is removed
            // here.
            Utils::RemoveDirectory(staging);
            return job.fail(QStringLiteral("cannot rename %1 to %2").arg(staging, target));
        }
        job.placed.append({item.name, Job::Copied, QString()});
        doneBefore += item.scan.bytes;
    }
    // Nothing of the old folder is deleted before the configuration points
    // at the new one; setting the old copies aside first also finds out
    // whether they can go at all (a file in use) while undoing is still easy.
    for (Job::Placed &p : job.placed) {
        // A renamed folder left nothing behind at the source to set aside.
        if (p.how != Job::Copied)
            continue;
        const QString aside = Utils::HiddenSibling(job.source(p.name), QStringLiteral("moved"));
        if (!QDir().rename(job.source(p.name), aside))
            return job.fail(QStringLiteral("%1 is in use").arg(job.source(p.name)));
        p.aside = aside;
    }
}

void InstallationMove::onPlaced()
{
    // A refusal or failure ends the move with the outcome and message that place recorded.
    if (m_job->outcome != Moved) {
        end(m_job->outcome, m_job->message);
        return;
    }
    // The callback runs on the owner's thread, before committed is set.
    if (m_commit)
        m_commit();
    m_job->committed = true;
    runOnWorker(&InstallationMove::cleanUp, &InstallationMove::onCleanedUp);
}

void InstallationMove::cleanUp()
{
    for (const Job::Placed &p : m_job->placed) {
        // Deletion failures leave the outcome at Moved and are only listed for the user.
        if (!p.aside.isEmpty() && !Utils::RemoveDirectory(p.aside))
            m_job->leftovers << QDir::toNativeSeparators(p.aside);
    }
}

void InstallationMove::onCleanedUp()
{
    const QStringList leftovers = m_job->leftovers;
    end(Moved, leftovers.isEmpty() ? QString()
                                   : QStringLiteral("游戏已迁移到新位置，但原位置有文件未能删除，可手动删除：%1")
                                         .arg(leftovers.join(QStringLiteral("、"))));
}

void InstallationMove::end(Outcome outcome, QString message)
{
    // Cleared before the signal, so isRunning is false inside its handlers and a handler may start
    // a new move.
    m_job.reset();
    m_commit = nullptr;
    --s_running;
    emit finished(outcome, message);
}

} // namespace Orvane
