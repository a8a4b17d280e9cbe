#pragma once

#include "downloader/ChunkBufferPool.h"
#include "downloader/ResumeRecord.h"
#include "downloader/ResumeRecorder.h"
#include "downloader/StreamingMd5.h"

#include <QByteArray>
#include <QFile>
#include <QMutex>
#include <QQueue>
#include <QThread>
#include <QWaitCondition>

#include <memory>

namespace Orvane {

// Owns the file being downloaded and performs every disk write on a thread of
// its own, so that the GUI thread, which runs all transfers, never waits for
// the disk. Chunks of all segments arrive interleaved with their absolute file
// positions and are written in arrival order.
//
// The thread exists only while there is something to write: write() starts it,
// and it ends by itself once the queue has stayed empty for the linger period.
//
// What is written is hashed beside it as far as the file is contiguous (a
// StreamingMd5 following the writes on a thread of its own), so that little is
// left to verify when the file is complete.
//
// A write the disk refuses (full, or failing) is not retried: the writer
// drops what is queued and every later chunk of that file, keeps the reason
// (error()), and emits writeFailed(). The file is wrong from then on.
//
// With a resume key (the file's expected MD5) the writer keeps a ResumeRecord
// beside the file: several times a second, and whenever the queue runs empty
// before the file is complete, the ranges written so far go to a
// ResumeRecorder, which flushes the file to the disk and then records them,
// beside the writes. open() then continues a file whose record fits instead
// of emptying it (resumedExtents() says what is there).
//
// Readers fill buffers from takeBuffer(); once written, a buffer nobody else
// holds goes back for the next read, so a fast transfer reuses a few dozen
// buffers instead of allocating one per read. Small reads (a slow line, a
// speed limit) get buffers of their own size: the queue is bounded by the
// bytes it holds, and a large buffer behind every small chunk would multiply
// what that bound allows. The thread runs below normal
// priority: the disk waits better than the network and the hash.
//
// The queue is bounded in bytes: above the limit hasRoom() tells the missions to
// stop reading from their replies, and queueDrained() tells them to go on once
// the writer has caught up. So a disk slower than the network costs speed, not
// memory.
class MultithreadedDownloaderWriter : public QThread
{
    Q_OBJECT
public:
    struct WriteChunk
    {
        QByteArray data;
        qint64 position = 0;
    };

    static constexpr int DefaultLingerMs = 50;
    static constexpr qint64 DefaultQueueLimit = 8 * 1024 * 1024;
    // The most one read from the network takes, and the capacity of the
    // reused buffers.
    static constexpr int ChunkBufferSize = 256 * 1024;

    explicit MultithreadedDownloaderWriter(QObject *parent = nullptr);
    ~MultithreadedDownloaderWriter() override;

    // How often what was written goes to the recorder (which flushes at most
    // once per ResumeRecorder::FlushEveryMs).
    static constexpr int HandOverEveryMs = 250;

    // Creates missing folders, empties the file and sizes it to size(), so that
    // every segment can write at its own position at once. A file whose
    // resume record fits is kept as it is instead.
    bool open();
    void close();
    bool isOpen() const;

    void setFileName(const QString &fileName);
    QString fileName() const;
    void setSize(qint64 size);
    qint64 size() const;
    // Before open(): the expected MD5 that keys the resume record; empty (the
    // default, and after close()) keeps no record.
    void setResumeKey(const QString &md5);
    // What open() found already written (from the record); empty for a fresh file.
    ResumeRecord::Extents resumedExtents() const;

    // A buffer of `size` (uninitialised) bytes to read into and hand to
    // write(); reused when that is worth it. Its capacity is never more than
    // twice its size.
    QByteArray takeBuffer(int size);

    // Queues one chunk and returns at once; starts the thread when needed.
    void write(const QByteArray &data, qint64 position);

    qint64 queuedBytes() const;
    // False while the queue holds more than its limit; the caller then stops
    // reading and is told through queueDrained() when to go on.
    bool hasRoom();
    void setQueueLimit(qint64 bytes);
    void setLinger(int ms);

    // Skips the linger of the current thread run: it ends as soon as the queue
    // is empty. For a caller that waits for the thread and writes no more.
    void finishWhenIdle();

    // Hands over the digest of the file last opened, computed mostly while it
    // was written (see StreamingMd5); null when the writer holds none for that
    // path. Only while the thread is not running.
    std::unique_ptr<StreamingMd5> takeDigest(const QString &filePath);

    // Ends the thread as soon as the chunk in hand is written and drops the
    // rest of the queue: for shutting down, when nobody waits for the file.
    void discardPending();

    // Why a write of the current file failed; empty while every write
    // succeeded. Cleared when a file is opened.
    QString error() const;
    bool hasFailed() const;
    // The failure was a lack of space (the disk is full).
    bool isDiskFull() const;

signals:
    // The queue fell to half its limit after having been full.
    void queueDrained();
    // A write failed (emitted on the writer's thread, once per file).
    void writeFailed(const QString &error);

protected:
    void run() override;
    // Writes one chunk at its position; false (with the reason in
    // errorText) when the disk refuses it. Runs on the writer's thread.
    virtual bool writeAt(qint64 position, const QByteArray &data, QString &errorText, bool &noSpace);

private:
    enum class Work { Chunk, End };
    Work nextWork(WriteChunk &chunk);
    void writeChunk(const WriteChunk &chunk);
    // Hands what was written to the recorder.
    void recordProgress();
    // Every byte of the file has been written.
    bool isComplete() const;
    void chunkDone(qint64 length);

    qint64 m_size = 0;
    QFile m_downloadFile;
    mutable QMutex m_mutex;
    QQueue<WriteChunk> m_queue;
    QWaitCondition m_chunkArrived;
    qint64 m_queuedBytes = 0;
    qint64 m_queueLimit = DefaultQueueLimit;
    int m_lingerMs = DefaultLingerMs;
    // Guarded by m_mutex: a run() is active and will look at the queue again
    // before it ends. write() relies on it instead of isRunning(), which stays
    // true for a moment after run() has decided to end.
    bool m_threadActive = false;
    bool m_someoneWaiting = false;
    bool m_finishWhenIdle = false;
    bool m_discard = false;
    QString m_error;
    bool m_diskFull = false;
    // Resume record; the extents are touched by run() while the thread runs.
    QString m_resumeKey;
    ResumeRecord::Extents m_resumed;
    ResumeRecord::Extents m_written;
    qint64 m_unrecordedBytes = 0;
    qint64 m_lastRecordMs = 0;
    ResumeRecorder m_recorder;
    // Touched by run() while the thread runs, by the owner's thread otherwise.
    std::unique_ptr<StreamingMd5> m_digest;
    // Room for a full queue of buffers and those in the readers' hands.
    ChunkBufferPool m_buffers{ChunkBufferSize, int(DefaultQueueLimit / ChunkBufferSize) + 8};
};

} // namespace Orvane
