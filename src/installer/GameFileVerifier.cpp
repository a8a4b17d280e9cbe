#include "installer/GameFileVerifier.h"

#include "installer/PackageVerifier.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QPointer>
#include <QtConcurrent>

namespace Orvane {

namespace {

// How often the check tells how far it is; more often only costs the GUI
// thread events.
constexpr qint64 kProgressIntervalMs = 100;

} // namespace

GameFileVerifier::GameFileVerifier(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<Orvane::GameFileEntry>("Orvane::GameFileEntry");
    qRegisterMetaType<QList<Orvane::GameFileEntry>>("QList<Orvane::GameFileEntry>");
    // One reader: several files read in parallel from one disk are slower
    // than one after the other.
    m_pool.setMaxThreadCount(1);
}

GameFileVerifier::~GameFileVerifier()
{
    cancel();
    m_pool.waitForDone();
}

void GameFileVerifier::verify(const QString &gameDir, const QList<GameFileEntry> &entries)
{
    cancel();
    auto cancelFlag = std::make_shared<std::atomic_bool>(false);
    m_cancel = cancelFlag;
    const int generation = ++m_generation;
    ++m_running;
    const qint64 total = totalSize(entries);
    QPointer<GameFileVerifier> self(this);
    const auto report = [self, generation, total](qint64 done) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, generation, done, total] {
                if (self && self->m_generation == generation)
                    emit self->progress(done, total);
            },
            Qt::QueuedConnection);
    };
    auto *watcher = new QFutureWatcher<QList<GameFileEntry>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation, cancelFlag] {
        watcher->deleteLater();
        --m_running;
        if (generation == m_generation && !*cancelFlag)
            emit verified(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(&m_pool, [gameDir, entries, report, cancelFlag] {
        return damagedFiles(gameDir, entries, report, cancelFlag.get());
    }));
}

void GameFileVerifier::cancel()
{
    if (m_cancel)
        *m_cancel = true;
    ++m_generation;
}

bool GameFileVerifier::isBusy() const
{
    return m_running > 0;
}

qint64 GameFileVerifier::totalSize(const QList<GameFileEntry> &entries)
{
    qint64 total = 0;
    for (const GameFileEntry &entry : entries)
        total += entry.size;
    return total;
}

QList<GameFileEntry> GameFileVerifier::damagedFiles(const QString &gameDir, const QList<GameFileEntry> &entries,
                                                    const std::function<void(qint64)> &progress,
                                                    const std::atomic_bool *cancel)
{
    QList<GameFileEntry> damaged;
    const QDir dir(gameDir);
    qint64 done = 0;
    QElapsedTimer sinceReport;
    sinceReport.start();
    const auto onRead = [&](qint64 bytes) {
        done += bytes;
        if (progress && sinceReport.elapsed() >= kProgressIntervalMs) {
            progress(done);
            sinceReport.restart();
        }
    };
    for (const GameFileEntry &entry : entries) {
        const QString path = dir.filePath(entry.path);
        // The size first: a file cut short is found without reading it.
        const bool intact = QFileInfo(path).isFile() && QFileInfo(path).size() == entry.size
                            && PackageVerifier::fileMatches(path, entry.md5, cancel, onRead);
        if (cancel && *cancel)
            return {};
        if (!intact)
            damaged << entry;
    }
    if (progress)
        progress(totalSize(entries));
    return damaged;
}

} // namespace Orvane
