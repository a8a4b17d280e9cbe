#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class QThread;

namespace Orvane {

// Moves the launcher's own folders of the game installation (the game folder,
// the package folder) from one installation folder into another, on a worker
// thread, all or nothing:
// - before anything moves, the move is refused when the target already holds
//   an entry of such a name, lies inside a folder being moved, lacks the space
//   the copies take, or when a folder that has to be copied holds a link;
// - on one file system each folder is renamed (links inside move as links);
//   across file systems it is copied under a hidden name at the target,
//   flushed, and renamed into place;
// - any failure undoes what the move did: renamed folders go back, the copies
//   it made are deleted, the source stays whole;
// - once every folder is whole at the target, `commit` runs on this object's
//   thread (it switches the configuration); only then are the old copies
//   deleted.
// Nothing else of either folder is touched.
class InstallationMove : public QObject
{
    Q_OBJECT
public:
    enum Outcome { Moved, Refused, NoSpace, Failed };
    Q_ENUM(Outcome)

    explicit InstallationMove(QObject *parent = nullptr);
    // Waits for a running worker: a folder half copied is never abandoned.
    ~InstallationMove() override;

    // `names`: folders directly inside `from`; one that is not there is
    // skipped. False when a move is already running.
    bool start(const QString &from, const QString &to, const QStringList &names, std::function<void()> commit);
    bool isRunning() const;
    // Whether any move runs in this process: nothing may start a download,
    // the game or another move meanwhile.
    static bool anyRunning();

signals:
    // Bytes copied so far of `total` (0 when every folder was renamed).
    // Emitted on the worker thread; receivers on other threads get it queued.
    void progress(qint64 done, qint64 total);
    // The end. Moved: `message` is empty, or tells what of the old folder
    // could not be deleted. Otherwise: what to tell the player; nothing moved.
    void finished(Orvane::InstallationMove::Outcome outcome, const QString &message);

private:
    struct Job;
    void runOnWorker(void (InstallationMove::*work)(), void (InstallationMove::*then)());
    void place();
    void cleanUp();
    void onPlaced();
    void onCleanedUp();
    // By value: the text may live in the job this ends.
    void end(Outcome outcome, QString message);

    std::unique_ptr<Job> m_job;
    QThread *m_thread = nullptr;
    std::function<void()> m_commit;
    static std::atomic<int> s_running;
};

} // namespace Orvane
