/*
 * Checks installed game files against their listed sizes and MD5 digests on a background runner,
 * relaying throttled byte progress to its own thread and delivering the entries found damaged
 * through verified.
 */
#include "installer/GameFileVerifier.h"

#include "platform/Md5Hash.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>

#include <memory>

namespace Orvane {

namespace {

// How often the check tells how far it is; more often only costs the GUI
// thread events.
constexpr qint64 kProgressIntervalMs = 100;

} // namespace

GameFileVerifier::GameFileVerifier(QObject *parent)
    : QObject(parent)
{
    // Registered so the entries and their lists can travel through queued signals.
    qRegisterMetaType<Orvane::GameFileEntry>("Orvane::GameFileEntry");
    qRegisterMetaType<QList<Orvane::GameFileEntry>>("QList<Orvane::GameFileEntry>");
}

GameFileVerifier::~GameFileVerifier() = default;

void GameFileVerifier::verify(const QString &gameDir, const QList<GameFileEntry> &entries)
{
    const qint64 total = totalSize(entries);
    QPointer<GameFileVerifier> self(this);
    // Known once the check is started; progress only reads it on this thread.
    auto generation = std::make_shared<int>(0);
    const auto report = [self, generation, total](qint64 done) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, generation, done, total] {
                // Each report is checked again on arrival: once the object is gone or its runner
                // no longer counts this run as current, the report is dropped.
                if (self && self->m_runner.isCurrent(*generation))
                    emit self->progress(done, total);
            },
            Qt::QueuedConnection);
    };
    *generation = m_runner.run<QList<GameFileEntry>>(
        this,
        [gameDir, entries, report](const std::atomic_bool *cancel) {
            return damagedFiles(gameDir, entries, report, cancel);
        },
        [this](const QList<GameFileEntry> &damaged) { emit verified(damaged); });
}

void GameFileVerifier::cancel()
{
    m_runner.cancel();
}

bool GameFileVerifier::isBusy() const
{
    return m_runner.isBusy();
}

// The sum of listed sizes; every progress report is measured against it.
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
        // At most one report each 100 ms, plus the full total once all files are done.
        if (progress && sinceReport.elapsed() >= kProgressIntervalMs) {
            progress(done);
            sinceReport.restart();
        }
    };
    for (const GameFileEntry &entry : entries) {
        const QString path = dir.filePath(entry.path);
        // The size first: a file cut short is found without reading it.
        const bool intact = QFileInfo(path).isFile() && QFileInfo(path).size() == entry.size &&
                            Md5Hash::fileMatches(path, entry.md5, cancel, onRead);
        // A missing or wrong-sized file is damaged without being hashed, and its bytes never reach
        // done, so progress jumps to the total at the end; a cancelled check returns an empty list
        // at once.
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
