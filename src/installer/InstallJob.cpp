#include "installer/InstallJob.h"

#include "downloader/MultithreadedDownloader.h"
#include "installer/GameUnpackJob.h"
#include "installer/PackageManifest.h"
#include "installer/PackageVerifier.h"
#include "platform/OwnedFolder.h"
#include "platform/Utils.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

namespace Orvane {

namespace {

const QString kTipTitle = QStringLiteral("提示");

QStringList fileNamesOf(const QQueue<DownloadTask> &tasks)
{
    QStringList names;
    for (const DownloadTask &task : tasks)
        names << QFileInfo(task.filePath).fileName();
    return names;
}

// The same files, kept in `folder`.
QQueue<DownloadTask> placedIn(QQueue<DownloadTask> tasks, const QString &folder)
{
    for (DownloadTask &task : tasks)
        task.filePath = QDir(folder).absoluteFilePath(QFileInfo(task.filePath).fileName());
    return tasks;
}

} // namespace

// One step of the sequence. A step ends by done() (the next one starts), by
// stop() (the job ends without installing) or by the job's cancel().
class InstallJob::Step
{
public:
    explicit Step(InstallJob &job)
        : m_job(job)
    {
    }
    virtual ~Step() = default;
    virtual Stage stage() const = 0;
    virtual void start() = 0;
    // Not run, and not announced, in this run.
    virtual bool skipped() const { return false; }
    // The step's work ends here; the status is the job's.
    virtual void cancel() { }
    // The engine's, the check's or the archiver's answer for this step.
    virtual void onEngineFinished() { }
    virtual void onVerified(const QQueue<DownloadTask> &) { }
    virtual void onUnpacked() { }
    virtual void onUnpackFailed(const Failure &) { }

protected:
    Plan &plan() { return m_job.m_plan; }
    MultithreadedDownloader *engine() { return m_job.m_engine; }
    PackageVerifier *verifier() { return m_job.m_verifier; }
    GameUnpackJob *unpacker() { return m_job.m_unpack; }
    bool gate(GameStatusMachine::Event event) { return m_job.m_gate(event); }
    void report(const Failure &failure) { emit m_job.failed(failure); }
    void done() { m_job.next(); }
    // Ends the job before anything was installed; `code` is what a start
    // that ends here returns.
    void stop(ErrorCode code)
    {
        m_job.m_startResult = code;
        m_job.end();
    }
    bool resuming() const { return m_job.m_resuming; }
    bool downloadSkipped() const { return m_job.m_skipDownload; }

    void skipDownload() { m_job.m_skipDownload = true; }
    bool continuesEarlierStep() const { return m_job.m_current > 0; }
    void finish()
    {
        m_job.end();
        emit m_job.finished();
    }

    InstallJob &m_job;
};

namespace {

// The whole download plus the unpacked game, also when part of the download
// is on disk already.
class SpaceCheckStep : public InstallJob::Step
{
public:
    using Step::Step;
    InstallJob::Stage stage() const override { return InstallJob::SpaceCheck; }
    bool skipped() const override { return downloadSkipped(); }
    void start() override
    {
        // Nothing to fetch (no manifest, or a version without package files):
        // handed to the engine, it would start nothing and end nothing,
        // leaving the main button disabled for good.
        if (plan().toFetch.isEmpty()) {
            qDebug() << "no package files to download";
            stop(NotAvailable);
            return;
        }
        const qint64 stillNeeded = qMax<qint64>(0, plan().wholePackSize - plan().heldBytes) + plan().unpackSize;
        if (!Utils::IsDiskSpaceEnough(stillNeeded, plan().installDir)) {
            const QString text =
                QStringLiteral("unpackSize : %1 , wholePackSize : %2").arg(plan().unpackSize).arg(plan().wholePackSize);
            qDebug().noquote() << text;
            report(Failure::of(DiskSpaceCheck, DiskFull, QStringLiteral("Store Full"), text));
            // Without room the resumption cannot go on; the player starts anew
            // from the main button, which checks the space first, and learns
            // why nothing moves.
            if (resuming()) {
                gate(GameStatusMachine::Event::InstallFailed);
                Failure note = Failure::of(DiskSpaceCheck, DiskFull, QStringLiteral("Store Full"))
                                   .tellUser(kTipTitle, QStringLiteral("空间不足，请重新选择安装位置"));
                note.report = false;
                report(note);
            }
            stop(DiskFull);
            return;
        }
        done();
    }
};

class DownloadStep : public InstallJob::Step
{
public:
    using Step::Step;
    InstallJob::Stage stage() const override { return InstallJob::Download; }
    bool skipped() const override { return downloadSkipped(); }
    void start() override
    {
        // Made and marked before the engine writes into it, so that it is
        // known for the launcher's own when the time comes to delete it. A
        // player's folder of the same name is never used.
        const QString folder = plan().packageDir;
        QString error;
        if (folder.isEmpty() ||
            !OwnedFolder::prepare(folder, fileNamesOf(plan().tasks) + fileNamesOf(plan().toFetch), &error)) {
            report(Failure::of(GameDownload, CopyFileFailed, QStringLiteral("cannot create the package folder"),
                               error.isEmpty() ? plan().installDir : error)
                       .tellUser(kTipTitle, QStringLiteral("下载遇到未知错误，请重新下载")));
            // Nothing runs: the main button must be able to start again.
            gate(GameStatusMachine::Event::DownloadNotStarted);
            if (resuming())
                gate(GameStatusMachine::Event::InstallFailed);
            stop(CopyFileFailed);
            return;
        }
        plan().tasks = placedIn(plan().tasks, folder);
        plan().toFetch = placedIn(plan().toFetch, folder);
        const qint64 sum = PackageManifest::totalFileSize(plan().toFetch);
        QQueue<DownloadTask> queue = plan().toFetch;
        engine()->addTasks(queue, plan().wholePackSize - sum, plan().wholePackSize);
    }
    void cancel() override
    {
        // The engine keeps the resume record of the file under way: what is
        // on disk is fetched no more when the download is resumed.
        engine()->stop();
        gate(GameStatusMachine::Event::DownloadGaveUp);
    }
    void onEngineFinished() override { done(); }
};

class PackageCheckStep : public InstallJob::Step
{
public:
    using Step::Step;
    InstallJob::Stage stage() const override { return InstallJob::PackageCheck; }
    void start() override
    {
        // Never a second check or a second download over work under way.
        if (!gate(GameStatusMachine::Event::ResumeCheckStarted)) {
            stop(NotAvailable);
            return;
        }
        plan().tasks = placedIn(plan().tasks, plan().packageDir);
        verifier()->verify(plan().tasks);
    }
    void cancel() override
    {
        verifier()->cancel();
        gate(GameStatusMachine::Event::DownloadGaveUp);
    }
    void onVerified(const QQueue<DownloadTask> &missing) override
    {
        emit m_job.packagesVerified(missing.size());
        if (missing.isEmpty())
            skipDownload();
        plan().toFetch = missing;
        done();
    }
};

class UnpackStep : public InstallJob::Step
{
public:
    using Step::Step;
    InstallJob::Stage stage() const override { return InstallJob::Unpack; }
    void start() override
    {
        if (continuesEarlierStep())
            emit m_job.unpackStarting();
        // Packages that are being checked or fetched are not unpacked.
        if (!gate(GameStatusMachine::Event::UnpackStarted)) {
            stop(NotAvailable);
            return;
        }
        GameUnpackJob::Plan unpack;
        unpack.archiverPath = plan().archiverPath;
        unpack.tasks = plan().tasks;
        unpack.gameDir = plan().gameDir;
        unpack.gameExeMd5 = plan().gameExeMd5;
        unpacker()->start(unpack);
    }
    void cancel() override
    {
        // The archiver ends before it records anything: the new version is
        // recorded only after a whole unpacking, the packages stay.
        unpacker()->cancel();
        gate(GameStatusMachine::Event::InstallFailed);
    }
    void onUnpacked() override
    {
        gate(GameStatusMachine::Event::Unpacked);
        finish();
    }
    void onUnpackFailed(const Failure &failure) override
    {
        report(failure);
        // A launcher without its archiver cannot unpack at all; the status
        // stays Extracting so that a repaired launcher resumes here.
        if (failure.code != UnpackerNotFound)
            gate(GameStatusMachine::Event::InstallFailed);
        stop(failure.code);
    }
};

} // namespace

InstallJob::InstallJob(MultithreadedDownloader *engine, Gate gate, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_verifier(new PackageVerifier(this))
    , m_unpack(new GameUnpackJob(this))
    , m_gate(std::move(gate))
{
    qRegisterMetaType<Orvane::Failure>("Orvane::Failure");
    connect(m_engine, &MultithreadedDownloader::downloadProgress, this,
            [this](qint64 received, qint64 total) { emit progress(Download, received, total); });
    connect(m_engine, &MultithreadedDownloader::downloadFinished, this, [this] {
        if (stage() == Download)
            m_steps[size_t(m_current)]->onEngineFinished();
    });
    // Queued: reporting waits for the logging service (and a box for the
    // user) in a nested event loop, which must not run inside the engine's
    // own handling of a reply.
    connect(
        m_engine, &MultithreadedDownloader::failed, this,
        [this](const Failure &failure) {
            emit failed(failure);
            // A paused download (a dropped connection) resumes from the
            // download button. A stopped one has given up: the main button
            // must start the download anew, as an update when an older game
            // is still installed.
            if (m_engine->downloadState() != AbstractMission::Stopped)
                return;
            m_gate(GameStatusMachine::Event::DownloadGaveUp);
            if (stage() == Download)
                end();
        },
        Qt::QueuedConnection);
    connect(m_verifier, &PackageVerifier::verified, this, [this](const QQueue<DownloadTask> &missing) {
        if (stage() == PackageCheck)
            m_steps[size_t(m_current)]->onVerified(missing);
    });
    connect(m_unpack, &GameUnpackJob::progress, this, [this](int percent) { emit progress(Unpack, percent, 100); });
    connect(m_unpack, &GameUnpackJob::finished, this, [this] {
        if (stage() == Unpack)
            m_steps[size_t(m_current)]->onUnpacked();
    });
    connect(m_unpack, &GameUnpackJob::failed, this, [this](const Failure &failure) {
        if (stage() == Unpack)
            m_steps[size_t(m_current)]->onUnpackFailed(failure);
    });
}

InstallJob::~InstallJob() = default;

ErrorCode InstallJob::startDownload(const Plan &plan)
{
    std::vector<std::unique_ptr<Step>> steps;
    steps.push_back(std::make_unique<SpaceCheckStep>(*this));
    steps.push_back(std::make_unique<DownloadStep>(*this));
    steps.push_back(std::make_unique<UnpackStep>(*this));
    m_resuming = false;
    run(std::move(steps), plan);
    return m_startResult;
}

ErrorCode InstallJob::startResume(const Plan &plan)
{
    std::vector<std::unique_ptr<Step>> steps;
    steps.push_back(std::make_unique<PackageCheckStep>(*this));
    steps.push_back(std::make_unique<SpaceCheckStep>(*this));
    steps.push_back(std::make_unique<DownloadStep>(*this));
    steps.push_back(std::make_unique<UnpackStep>(*this));
    m_resuming = true;
    run(std::move(steps), plan);
    return m_startResult;
}

void InstallJob::startUnpack(const Plan &plan)
{
    std::vector<std::unique_ptr<Step>> steps;
    steps.push_back(std::make_unique<UnpackStep>(*this));
    m_resuming = false;
    run(std::move(steps), plan);
}

void InstallJob::run(std::vector<std::unique_ptr<Step>> steps, const Plan &plan)
{
    // A step of an earlier run still in the list must not outlive it: its
    // late answers are dropped by stage().
    m_steps = std::move(steps);
    m_plan = plan;
    if (m_plan.toFetch.isEmpty())
        m_plan.toFetch = m_plan.tasks;
    m_skipDownload = false;
    m_startResult = Success;
    m_current = -1;
    next();
}

void InstallJob::next()
{
    ++m_current;
    while (m_current < int(m_steps.size()) && m_steps[size_t(m_current)]->skipped())
        ++m_current;
    if (m_current >= int(m_steps.size())) {
        end();
        return;
    }
    emit stageChanged(int(m_steps[size_t(m_current)]->stage()));
    m_steps[size_t(m_current)]->start();
}

void InstallJob::end()
{
    m_current = int(m_steps.size());
}

void InstallJob::cancel()
{
    if (!isRunning())
        return;
    Step *step = m_steps[size_t(m_current)].get();
    qDebug().noquote() << "installation cancelled in stage" << int(step->stage());
    end();
    step->cancel();
    emit cancelled();
}

bool InstallJob::isRunning() const
{
    return m_current >= 0 && m_current < int(m_steps.size());
}

InstallJob::Stage InstallJob::stage() const
{
    return isRunning() ? m_steps[size_t(m_current)]->stage() : Idle;
}

QQueue<DownloadTask> InstallJob::tasks() const
{
    return m_plan.tasks;
}

} // namespace Orvane
