#pragma once

#include "installer/GameFileList.h"
#include "installer/LatestCheckRunner.h"

#include <QObject>

#include <atomic>
#include <functional>

namespace Orvane {

// Checks the installed game against its published file list on a thread of
// its own (a real game is tens of GiB; the window must keep painting): every
// listed file must be there with its size and MD5. Progress and the result
// arrive as signals on the thread that owns the verifier; files that are not
// listed are left alone.
class GameFileVerifier : public QObject
{
    Q_OBJECT
public:
    explicit GameFileVerifier(QObject *parent = nullptr);
    ~GameFileVerifier() override;

    // Starts checking `entries` below `gameDir`; a check still running is
    // cancelled (its result never arrives).
    void verify(const QString &gameDir, const QList<GameFileEntry> &entries);
    // Stops the check under way between two blocks read; no result follows.
    void cancel();
    bool isBusy() const;

    // The same test on the calling thread: the entries whose file is missing,
    // has another size or another MD5, in list order. `progress` gets the
    // bytes read so far; a set `cancel` ends the check early (with nothing).
    static QList<GameFileEntry> damagedFiles(const QString &gameDir, const QList<GameFileEntry> &entries,
                                             const std::function<void(qint64)> &progress = {},
                                             const std::atomic_bool *cancel = nullptr);
    static qint64 totalSize(const QList<GameFileEntry> &entries);

signals:
    void progress(qint64 bytesChecked, qint64 bytesTotal);
    void verified(const QList<Orvane::GameFileEntry> &damaged);

private:
    LatestCheckRunner m_runner;
};

} // namespace Orvane

Q_DECLARE_METATYPE(Orvane::GameFileEntry)
