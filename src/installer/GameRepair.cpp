#include "installer/GameRepair.h"

#include "archive/SevenZipCommand.h"
#include "downloader/MultithreadedDownloader.h"
#include "installer/ArchiveVolumes.h"
#include "installer/PackageExtraction.h"
#include "installer/PackageManifest.h"
#include "platform/AtomicFileWriter.h"
#include "platform/OwnedFolder.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <utility>

namespace Orvane {

namespace {

// A paused engine has made its own bounded retries; its failure normally
// follows at once, and a pause without one ends the repair after this long.
constexpr int kPausedEngineGraceMs = 2000;
const QString kListFileName = QStringLiteral("repair-files.txt");
// The start header is 32 bytes; anything much longer is a whole volume.
constexpr qint64 kStartHeaderMaxReply = 64 * 1024;
constexpr int kStartHeaderTimeoutSeconds = 60;

QString fileNameOf(const DownloadTask &task)
{
    return QFileInfo(task.filePath).fileName();
}

} // namespace

GameRepair::GameRepair(QObject *parent)
    : QObject(parent)
    , m_downloader(new MultithreadedDownloader(this))
{
    qRegisterMetaType<Orvane::Failure>("Orvane::Failure");
    connect(&m_verifier, &GameFileVerifier::progress, this,
            [this](qint64 done, qint64 total) { emit progress(m_rechecking ? Rechecking : Checking, done, total); });
    connect(&m_verifier, &GameFileVerifier::verified, this, [this](const QList<GameFileEntry> &damaged) {
        if (m_rechecking)
            onRechecked(damaged);
        else
            onChecked(damaged);
    });
    connect(m_downloader, &MultithreadedDownloader::downloadProgress, this,
            [this](qint64 done, qint64 total) { emit progress(Fetching, done, total); });
    connect(m_downloader, &MultithreadedDownloader::downloadFinished, this, &GameRepair::onFetched);
    // Queued for the same reason as the installer's: the failure is reported
    // outside the engine's own handling of a reply.
    connect(m_downloader, &MultithreadedDownloader::failed, this, &GameRepair::onFetchFailed, Qt::QueuedConnection);
    connect(&m_extractor, &SevenZipExtractor::progress, this,
            [this](int percent) { emit progress(Unpacking, percent, 100); });
    connect(&m_extractor, &SevenZipExtractor::finished, this, &GameRepair::recheck);
    connect(&m_extractor, &SevenZipExtractor::failed, this, [this](int exitCode, const QString &errorText) {
        // Some files may still have been written: the check afterwards tells.
        emit failed(Failure::of(ExtractFinished, ExtractFailed,
                                QStringLiteral("Game file repair: unpacking failed with exit code %1").arg(exitCode),
                                errorText));
        recheck();
    });
    // The engine pauses once its retries of a transfer are spent. Trying again
    // would only repeat them against a CDN that keeps failing, so the repair
    // ends; a pause the engine does not report (a repeated error it keeps
    // quiet about) ends it too, or the repair would wait for good.
    m_stallTimer.setSingleShot(true);
    m_stallTimer.setInterval(kPausedEngineGraceMs);
    connect(m_downloader, &MultithreadedDownloader::stateChanged, this, [this](AbstractMission::State state) {
        if (m_running && m_afterFetch && state == AbstractMission::Paused)
            m_stallTimer.start();
    });
    connect(&m_stallTimer, &QTimer::timeout, this, [this] {
        if (m_running && m_afterFetch && m_downloader->state() == AbstractMission::Paused)
            onFetchFailed(Failure::of(GameDownload, NetworkError,
                                      QStringLiteral("Game file repair: the archive volumes could not be fetched")));
    });
}

GameRepair::~GameRepair()
{
    if (m_lister)
        m_lister->disconnect(this);
}

void GameRepair::start(const Plan &plan)
{
    cancel();
    m_plan = plan;
    m_volumes = archiveVolumes(plan.tasks);
    m_fetched.clear();
    m_headerVolumes.clear();
    m_damaged.clear();
    m_inArchive.clear();
    m_startHeader.clear();
    m_rechecking = false;
    m_running = true;
    ++m_run;
    m_verifier.verify(plan.gameDir, plan.files);
}

void GameRepair::cancel()
{
    if (!m_running)
        return;
    m_running = false;
    m_verifier.cancel();
    m_stallTimer.stop();
    m_afterFetch = nullptr;
    m_downloader->stop();
    m_extractor.cancel();
    if (m_lister) {
        m_lister->disconnect(this);
        m_lister->kill();
        m_lister->waitForFinished(5000);
        m_lister->deleteLater();
    }
    emit cancelled();
}

bool GameRepair::isRunning() const
{
    return m_running;
}

MultithreadedDownloader *GameRepair::downloader() const
{
    return m_downloader;
}

QQueue<DownloadTask> GameRepair::archiveVolumes(const QQueue<DownloadTask> &tasks)
{
    QQueue<DownloadTask> volumes;
    const std::optional<DownloadTask> archive = PackageManifest::archiveTask(tasks);
    if (!archive)
        return volumes;
    volumes << *archive;
    const QString first = fileNameOf(*archive);
    if (!first.endsWith(QLatin1String(".001")))
        return volumes;
    const QString base = first.chopped(3);
    for (int number = 2;; ++number) {
        const QString name = base + QStringLiteral("%1").arg(number, 3, 10, QLatin1Char('0'));
        const auto next = std::find_if(tasks.cbegin(), tasks.cend(),
                                       [&name](const DownloadTask &task) { return fileNameOf(task) == name; });
        if (next == tasks.cend())
            return volumes;
        volumes << *next;
    }
}

void GameRepair::onChecked(const QList<GameFileEntry> &damaged)
{
    m_damaged = damaged;
    qDebug() << "game file check:" << damaged.size() << "of" << m_plan.files.size() << "files damaged or missing";
    if (damaged.isEmpty()) {
        end();
        return;
    }
    if (m_volumes.isEmpty()) {
        end(Failure::of(ExtractStart, ExtractFailed,
                        QStringLiteral("Game file repair: no archive in the package list")));
        return;
    }
    // Marked with the names of everything the repair may write there, so
    // that exactly these go afterwards, also after a crash.
    QStringList names{kListFileName};
    for (const DownloadTask &volume : qAsConst(m_volumes))
        names << fileNameOf(volume);
    QString error;
    if (!OwnedFolder::prepare(m_plan.packageDir, names, &error)) {
        end(Failure::of(ExtractStart, CopyFileFailed,
                        QStringLiteral("Game file repair: cannot create the package folder"), error));
        return;
    }
    requestStartHeader();
}

void GameRepair::requestStartHeader()
{
    // The start header says where the closing header lies. Its 32 bytes come
    // with a Range request; the archiver checks their CRC itself.
    QUrl url(m_volumes.first().url, QUrl::TolerantMode);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("v"), m_volumes.first().md5);
    url.setQuery(query);
    QPointer<GameRepair> self(this);
    const int run = m_run;
    const auto answer = [self, run](const QByteArray &bytes) {
        if (self && self->m_running && self->m_run == run)
            self->onStartHeader(bytes);
    };
    m_client.get(url.toString())
        .rawHeader(QByteArrayLiteral("Range"),
                   QByteArrayLiteral("bytes=0-") + QByteArray::number(ArchiveVolumes::StartHeaderSize - 1))
        // A server that ignores the range sends the whole volume: that ends
        // the request, and the volume comes through the engine instead.
        .maxBodyBytes(kStartHeaderMaxReply)
        .timeoutSeconds(kStartHeaderTimeoutSeconds)
        .subscribe(NetQt::CallbackKind::Finished, NetQt::BytesCallback([answer](QByteArray body) { answer(body); }))
        .subscribe(NetQt::CallbackKind::Error, NetQt::BytesCallback([answer](QByteArray) { answer({}); }))
        .subscribe(NetQt::CallbackKind::Timeout, NetQt::VoidCallback([answer] { answer({}); }))
        .exec();
}

void GameRepair::onStartHeader(const QByteArray &bytes)
{
    if (bytes.size() >= ArchiveVolumes::StartHeaderSize) {
        m_startHeader = bytes.left(ArchiveVolumes::StartHeaderSize);
        readClosingHeader();
        return;
    }
    qDebug() << "no start header by range request: the first volume is fetched whole";
    fetch({0}, [this] {
        QFile first(volumePath(0));
        m_startHeader = first.open(QIODevice::ReadOnly) ? first.read(ArchiveVolumes::StartHeaderSize) : QByteArray();
        readClosingHeader();
    });
}

void GameRepair::fetch(const QSet<int> &volumes, std::function<void()> then)
{
    QList<int> order = volumes.values();
    std::sort(order.begin(), order.end());
    QQueue<DownloadTask> queue;
    qint64 total = 0;
    m_pending.clear();
    for (int index : qAsConst(order)) {
        if (m_fetched.contains(index) || index < 0 || index >= m_volumes.size())
            continue;
        // A placeholder of the same name must not pass for the volume.
        QFile::remove(volumePath(index));
        m_pending.insert(index);
        queue << m_volumes.at(index);
        total += m_volumes.at(index).fileSize;
    }
    m_afterFetch = std::move(then);
    if (queue.isEmpty()) {
        QMetaObject::invokeMethod(this, &GameRepair::onFetched, Qt::QueuedConnection);
        return;
    }
    qDebug() << "game file repair fetches" << queue.size() << "of" << m_volumes.size() << "archive volumes";
    m_downloader->addTasks(queue, 0, total);
}

void GameRepair::onFetched()
{
    if (!m_running || !m_afterFetch)
        return;
    // The engine has checked each of them against its MD5.
    m_fetched.unite(m_pending);
    m_pending.clear();
    const std::function<void()> then = std::exchange(m_afterFetch, nullptr);
    then();
}

void GameRepair::onFetchFailed(const Failure &failure)
{
    if (!m_running || !m_afterFetch)
        return;
    m_stallTimer.stop();
    emit failed(failure);
    // The engine keeps a dropped connection from the publisher (the user may
    // just retry a download); a repair that gives up because of it is news.
    if (!failure.report)
        emit failed(Failure::of(GameDownload, NetworkError,
                                QStringLiteral("Game file repair: gave up fetching the archive volumes"),
                                failure.detail, failure.url));
    m_downloader->stop();
    end();
}

void GameRepair::readClosingHeader()
{
    const ArchiveVolumes layout = volumeLayout();
    const auto range = layout.closingHeaderRange(m_startHeader);
    if (range) {
        m_headerVolumes = layout.volumesFor(range->first, range->second);
    } else {
        // Not a 7z archive as this code knows it: every volume is needed.
        for (int i = 0; i < m_volumes.size(); ++i)
            m_headerVolumes.insert(i);
    }
    fetch(m_headerVolumes, [this] { listArchive(); });
}

void GameRepair::listArchive()
{
    if (!placeholdersWritten())
        return;
    if (!QFileInfo(m_plan.archiverPath).isFile()) {
        end(PackageExtraction::unpackerNotFound(m_plan.archiverPath));
        return;
    }
    m_listing.clear();
    auto *process = new QProcess(this);
    m_lister = process;
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::MergedChannels);
    connect(process, &QProcess::readyRead, this, [this, process] { m_listing += process->readAll(); });
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this, &GameRepair::onListed);
    connect(process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            onListed(-1, QProcess::CrashExit);
    });
    process->start(m_plan.archiverPath, SevenZipCommand::listArguments(volumePath(0)), QIODevice::ReadOnly);
}

void GameRepair::onListed(int exitCode, QProcess::ExitStatus status)
{
    if (!m_lister)
        return;
    m_listing += m_lister->readAll();
    m_lister->disconnect(this);
    m_lister->deleteLater();
    const auto items =
        exitCode == 0 && status == QProcess::NormalExit ? SevenZipListing::parse(m_listing) : std::nullopt;
    if (!items) {
        // The closing header may be packed, its packed bytes lying just before
        // it: one more volume from the end, until every volume is real.
        QList<int> absent;
        for (int i = 0; i < m_volumes.size(); ++i) {
            if (!m_fetched.contains(i))
                absent << i;
        }
        if (absent.isEmpty()) {
            end(Failure::of(ExtractStart, ExtractFailed,
                            QStringLiteral("Game file repair: the archive cannot be listed"),
                            QString::fromUtf8(m_listing.right(2000))));
            return;
        }
        m_headerVolumes.insert(absent.last());
        fetch({absent.last()}, [this] { listArchive(); });
        return;
    }

    QSet<QString> wanted;
    for (const GameFileEntry &entry : qAsConst(m_damaged))
        wanted.insert(entry.path);
    for (const ArchiveItem &item : *items) {
        if (!item.isFolder && wanted.contains(item.path))
            m_inArchive << item.path;
    }
    if (m_inArchive.isEmpty()) {
        end(Failure::of(ExtractStart, ExtractFailed,
                        QStringLiteral("Game file repair: none of the damaged files is in the archive")));
        return;
    }
    const QSet<int> needed = volumeLayout().volumesForItems(*items, wanted, m_headerVolumes);
    fetch(needed, [this] { unpack(); });
}

void GameRepair::unpack()
{
    if (!placeholdersWritten())
        return;
    const QString listFile = QDir(m_plan.packageDir).filePath(kListFileName);
    QString error;
    if (!AtomicFileWriter::write(listFile, m_inArchive.join(QLatin1Char('\n')).toUtf8() + '\n', &error)) {
        end(Failure::of(ExtractStart, DiskFull, QStringLiteral("Game file repair: cannot write the file list"), error));
        return;
    }
    emit progress(Unpacking, 0, 100);
    if (!m_extractor.start(m_plan.archiverPath,
                           SevenZipCommand::extractListedArguments(volumePath(0), m_plan.gameDir, listFile)))
        end(PackageExtraction::unpackerNotFound(m_plan.archiverPath));
}

void GameRepair::recheck()
{
    if (!m_running)
        return;
    m_rechecking = true;
    m_verifier.verify(m_plan.gameDir, m_damaged);
}

void GameRepair::onRechecked(const QList<GameFileEntry> &stillDamaged)
{
    const int found = m_damaged.size();
    const int fixed = found - stillDamaged.size();
    m_running = false;
    qDebug() << "game file repair:" << found << "damaged or missing," << fixed << "restored";
    emit finished(found, fixed);
}

void GameRepair::end(const Failure &failure)
{
    if (failure.isFailure())
        emit failed(failure);
    m_running = false;
    m_afterFetch = nullptr;
    m_stallTimer.stop();
    emit finished(m_damaged.size(), 0);
}

bool GameRepair::placeholdersWritten()
{
    for (int i = 0; i < m_volumes.size(); ++i) {
        if (m_fetched.contains(i))
            continue;
        // Sparse where the file system allows: no disk space for bytes that
        // are never read.
        QFile placeholder(volumePath(i));
        const QByteArray start = i == 0 ? m_startHeader : QByteArray();
        if (!placeholder.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            !placeholder.resize(m_volumes.at(i).fileSize) || placeholder.write(start) != start.size() ||
            !placeholder.flush()) {
            end(Failure::of(ExtractStart, DiskFull,
                            QStringLiteral("Game file repair: cannot write volume placeholders"),
                            placeholder.fileName() + QStringLiteral(": ") + placeholder.errorString()));
            return false;
        }
    }
    return true;
}

ArchiveVolumes GameRepair::volumeLayout() const
{
    QList<qint64> sizes;
    for (const DownloadTask &volume : m_volumes)
        sizes << volume.fileSize;
    return ArchiveVolumes(sizes);
}

QString GameRepair::volumePath(int index) const
{
    return m_volumes.at(index).filePath;
}

} // namespace Orvane
