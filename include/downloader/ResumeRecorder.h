#pragma once

#include "downloader/ResumeRecord.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace Orvane {

// Keeps a partly downloaded file's ResumeRecord up to date on a thread of its
// own. Before a range may be recorded it must be on the disk, and flushing a
// file takes as long as the disk needs to write what is dirty: done on the
// writer's thread, that wait stopped every write behind it and the disk's
// speed became the download's. Here the writer only hands over what it has
// written; the flush and the record follow as fast as the disk allows, the
// record trailing the transfer a little.
//
// Only the latest hand-over waits: one that arrives while a flush is under
// way replaces the one before it. Flushes start at most once per FlushEveryMs,
// so that a file that is complete within that time is never flushed by us at
// all (its record would be removed right after), and a journaling filesystem
// is not asked to commit back to back. A kill or a power loss costs what was
// written since the last flush began: a fraction of a second of transfer, or
// what a disk slower than the network had not written yet. After end()
// nothing more is recorded for that file, so whoever removes its record
// afterwards has the last word.
class ResumeRecorder
{
public:
    static constexpr int FlushEveryMs = 250;

    ResumeRecorder();
    ~ResumeRecorder();

    // The file whose progress is recorded from now on (the one before is ended).
    void begin(const QString &filePath, const QString &md5, qint64 size);
    // Flush the file and record these ranges, soon. Any thread.
    void record(const ResumeRecord::Extents &written);
    // No more records for the current file; a flush under way is not waited
    // for, but its record is not saved.
    void end();
    // No record waiting and none being made (for tests and shutdown).
    bool isIdle() const;

private:
    void run();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_thread;
    bool m_quit = false;
    // The file being recorded; m_generation changes with every begin()/end(),
    // so a flush that outlives its file saves nothing.
    QString m_filePath;
    QString m_md5;
    qint64 m_size = 0;
    quint64 m_generation = 0;
    bool m_pending = false;
    bool m_busy = false;
    std::chrono::steady_clock::time_point m_lastFlush;
    ResumeRecord::Extents m_written;
};

} // namespace Orvane
