#include "downloader/MultithreadedDownloaderWriter.h"

#include "platform/Platform.h"
#include "reporting/LocalLogger.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QStorageInfo>

#include <cerrno>

namespace Orvane {

namespace {

constexpr int kWriteSlice = 16 * 1024;

} // namespace

MultithreadedDownloaderWriter::MultithreadedDownloaderWriter(QObject *parent)
    : QThread(parent)
{
}

MultithreadedDownloaderWriter::~MultithreadedDownloaderWriter()
{
    discardPending();
    close();
}

bool MultithreadedDownloaderWriter::open()
{
    if (m_downloadFile.isOpen())
        return true;
    {
        QMutexLocker lock(&m_mutex);
        m_error.clear();
        m_diskFull = false;
    }
    const QDir dir = QFileInfo(m_downloadFile.fileName()).absoluteDir();
    if (!dir.exists() && !QDir().mkpath(dir.absolutePath()))
        LocalLogger::instance()->log(RuntimeError, QStringLiteral("Failed to create dir : ") + dir.absolutePath());
    m_resumed = m_resumeKey.isEmpty() ? ResumeRecord::Extents()
                                      : ResumeRecord::load(m_downloadFile.fileName(), m_resumeKey, m_size);
    m_written = m_resumed;
    m_unrecordedBytes = 0;
    m_lastRecordMs = QDateTime::currentMSecsSinceEpoch();
    // Unbuffered: every chunk goes to the file in one system call instead of
    // being copied through QFile's own buffer first. A file continued from its
    // record is opened without emptying it.
    const QIODevice::OpenMode mode = m_resumed.isEmpty() ? QIODevice::WriteOnly | QIODevice::Unbuffered
                                                         : QIODevice::ReadWrite | QIODevice::Unbuffered;
    if (m_resumed.isEmpty())
        ResumeRecord::remove(m_downloadFile.fileName());
    if (!m_downloadFile.open(mode))
        return false;
    if (!m_downloadFile.resize(m_size)) {
        QMutexLocker lock(&m_mutex);
        m_error = m_downloadFile.errorString();
        const QStorageInfo storage(dir);
        m_diskFull = storage.isValid() && storage.bytesAvailable() < m_size;
        m_downloadFile.close();
        return false;
    }
    if (!m_resumeKey.isEmpty())
        m_recorder.begin(m_downloadFile.fileName(), m_resumeKey, m_size);
    m_digest = std::make_unique<StreamingMd5>();
    m_digest->reset(m_downloadFile.fileName());
    for (auto it = m_resumed.constBegin(); it != m_resumed.constEnd(); ++it)
        m_digest->written(it.key(), it.value() - it.key());
    m_digest->follow();
    return true;
}

void MultithreadedDownloaderWriter::close()
{
    if (m_downloadFile.isOpen())
        m_downloadFile.close();
    // Between files (and after the last) the kept buffers are only memory.
    if (!isRunning())
        m_buffers.clear();
    // The file is complete or given up: a record still on its way would only
    // come after whoever decides what becomes of the file.
    m_recorder.end();
    m_resumeKey.clear();
}

void MultithreadedDownloaderWriter::setResumeKey(const QString &md5)
{
    m_resumeKey = md5.toLower();
}

ResumeRecord::Extents MultithreadedDownloaderWriter::resumedExtents() const
{
    return m_resumed;
}

bool MultithreadedDownloaderWriter::isOpen() const
{
    return m_downloadFile.isOpen();
}

void MultithreadedDownloaderWriter::setFileName(const QString &fileName)
{
    m_downloadFile.setFileName(fileName);
}

QString MultithreadedDownloaderWriter::fileName() const
{
    return m_downloadFile.fileName();
}

void MultithreadedDownloaderWriter::setSize(qint64 size)
{
    m_size = size;
}

qint64 MultithreadedDownloaderWriter::size() const
{
    return m_size;
}

QByteArray MultithreadedDownloaderWriter::takeBuffer(int size)
{
    if (size < ChunkBufferSize / 2 || size > ChunkBufferSize)
        return QByteArray(qMax(0, size), Qt::Uninitialized);
    QByteArray buffer = m_buffers.take();
    buffer.resize(size);
    return buffer;
}

void MultithreadedDownloaderWriter::write(const QByteArray &data, qint64 position)
{
    bool needThread = false;
    {
        QMutexLocker lock(&m_mutex);
        m_queue.enqueue({data, position});
        m_queuedBytes += data.size();
        needThread = !m_threadActive;
        if (needThread)
            m_threadActive = true;
        else
            m_chunkArrived.wakeOne();
    }
    if (needThread) {
        // A run() that has just decided to end may not have returned yet, and
        // start() ignores a thread that is still running: let it finish first.
        wait();
        start();
    }
}

qint64 MultithreadedDownloaderWriter::queuedBytes() const
{
    QMutexLocker lock(&m_mutex);
    return m_queuedBytes;
}

bool MultithreadedDownloaderWriter::hasRoom()
{
    QMutexLocker lock(&m_mutex);
    if (m_queuedBytes < m_queueLimit)
        return true;
    m_someoneWaiting = true;
    return false;
}

void MultithreadedDownloaderWriter::setQueueLimit(qint64 bytes)
{
    QMutexLocker lock(&m_mutex);
    m_queueLimit = qMax<qint64>(1, bytes);
}

void MultithreadedDownloaderWriter::setLinger(int ms)
{
    QMutexLocker lock(&m_mutex);
    m_lingerMs = qMax(0, ms);
}

void MultithreadedDownloaderWriter::finishWhenIdle()
{
    QMutexLocker lock(&m_mutex);
    if (!m_threadActive)
        return;
    m_finishWhenIdle = true;
    m_chunkArrived.wakeAll();
}

void MultithreadedDownloaderWriter::discardPending()
{
    {
        QMutexLocker lock(&m_mutex);
        m_discard = true;
        // The chunk in the thread's hand is still counted and uncounts itself.
        for (const WriteChunk &chunk : qAsConst(m_queue))
            m_queuedBytes -= chunk.data.size();
        m_queue.clear();
        m_chunkArrived.wakeAll();
    }
    wait();
    QMutexLocker lock(&m_mutex);
    m_discard = false;
    m_threadActive = false;
}

QString MultithreadedDownloaderWriter::error() const
{
    QMutexLocker lock(&m_mutex);
    return m_error;
}

bool MultithreadedDownloaderWriter::hasFailed() const
{
    QMutexLocker lock(&m_mutex);
    return !m_error.isEmpty();
}

bool MultithreadedDownloaderWriter::isDiskFull() const
{
    QMutexLocker lock(&m_mutex);
    return m_diskFull;
}

std::unique_ptr<StreamingMd5> MultithreadedDownloaderWriter::takeDigest(const QString &filePath)
{
    if (isRunning() || !m_digest || filePath.isEmpty() || m_digest->filePath() != filePath)
        return nullptr;
    // Not waiting for the step the follower has in hand: the next file
    // starts meanwhile, and the check waits for it instead.
    m_digest->stopFollowingSoon();
    return std::move(m_digest);
}

void MultithreadedDownloaderWriter::run()
{
    // Writing into the page cache is a copy that can wait a moment; the
    // network and the hash that follows the writes cannot.
    Platform::lowerCurrentThreadPriority();
    WriteChunk chunk;
    for (;;) {
        switch (nextWork(chunk)) {
        case Work::Chunk: {
            writeChunk(chunk);
            const qint64 length = chunk.data.size();
            m_buffers.give(chunk.data);
            chunkDone(length);
            break;
        }
        case Work::End: return;
        }
    }
}

MultithreadedDownloaderWriter::Work MultithreadedDownloaderWriter::nextWork(WriteChunk &chunk)
{
    QMutexLocker lock(&m_mutex);
    const bool mayLinger = !m_discard && !m_finishWhenIdle;
    if (m_queue.isEmpty() && mayLinger) {
        // Linger: a burst of chunks is served by one thread run. The wait ends
        // as soon as a chunk arrives, so a busy transfer never waits for it.
        m_chunkArrived.wait(&m_mutex, static_cast<unsigned long>(m_lingerMs));
    }
    if (!m_discard && m_queue.isEmpty() && m_unrecordedBytes > 0 && !isComplete()) {
        // The queue ran empty (a pause, a stop): record now, outside the
        // lock, and look at the queue again. A complete file is checked next
        // and its record removed: flushing it would only cost time.
        lock.unlock();
        recordProgress();
        lock.relock();
    }
    if (m_discard || m_queue.isEmpty()) {
        m_threadActive = false;
        m_finishWhenIdle = false;
        return Work::End;
    }
    chunk = m_queue.dequeue();
    return Work::Chunk;
}

void MultithreadedDownloaderWriter::writeChunk(const WriteChunk &chunk)
{
    // The downloader opens the file before any mission runs and closes it
    // only after this thread has ended; a chunk for a closed file is dropped
    // (the MD5 check catches the gap) rather than written somewhere else.
    if (!m_downloadFile.isOpen()) {
        qWarning() << "MultithreadedDownloaderWriter: chunk for a closed file dropped at" << chunk.position;
        return;
    }
    {
        QMutexLocker lock(&m_mutex);
        if (!m_error.isEmpty())
            return; // the file is lost already; nothing more goes to a failing disk
    }
    QString errorText;
    bool noSpace = false;
    if (!writeAt(chunk.position, chunk.data, errorText, noSpace)) {
        {
            QMutexLocker lock(&m_mutex);
            m_error = errorText.isEmpty() ? QStringLiteral("write failed") : errorText;
            m_diskFull = noSpace;
            // What is still queued would fail the same way.
            for (const WriteChunk &queued : qAsConst(m_queue))
                m_queuedBytes -= queued.data.size();
            m_queue.clear();
        }
        qWarning() << "MultithreadedDownloaderWriter: write at" << chunk.position << "failed:" << errorText;
        emit writeFailed(errorText);
        return;
    }
    if (m_digest)
        m_digest->written(chunk.position, chunk.data.size());
    if (m_resumeKey.isEmpty())
        return;
    ResumeRecord::add(m_written, chunk.position, chunk.position + chunk.data.size());
    m_unrecordedBytes += chunk.data.size();
    if (QDateTime::currentMSecsSinceEpoch() - m_lastRecordMs >= HandOverEveryMs)
        recordProgress();
}

bool MultithreadedDownloaderWriter::isComplete() const
{
    // Only touched by run() while the thread runs.
    return m_written.size() == 1 && m_written.firstKey() == 0 && m_written.first() >= m_size;
}

void MultithreadedDownloaderWriter::recordProgress()
{
    if (m_resumeKey.isEmpty() || m_unrecordedBytes == 0 || !m_downloadFile.isOpen() || hasFailed())
        return;
    // Everything in m_written has been handed to the system; the recorder
    // flushes it to the disk before it vouches for it, without holding up
    // the writes that follow.
    m_recorder.record(m_written);
    m_unrecordedBytes = 0;
    m_lastRecordMs = QDateTime::currentMSecsSinceEpoch();
}

bool MultithreadedDownloaderWriter::writeAt(qint64 position, const QByteArray &data, QString &errorText, bool &noSpace)
{
    errno = 0;
    if (!m_downloadFile.seek(position)) {
        errorText = m_downloadFile.errorString();
        return false;
    }
    // In slices: the page cache then grows in small folios, which the system
    // takes from memory at hand. One write of a whole network chunk (up to a
    // few MiB) makes it assemble large folios instead, which on a virtual
    // machine that hands free memory back to its host (the likely cause) cost
    // three to five times the processor time of the copy itself.
    bool written = true;
    for (int at = 0; written && at < data.size(); at += kWriteSlice) {
        const int length = qMin(kWriteSlice, data.size() - at);
        written = m_downloadFile.write(data.constData() + at, length) == length;
    }
    if (written)
        return true;
        // errno belongs to this thread and still holds the write's reason.
#ifdef ENOSPC
    noSpace = errno == ENOSPC;
#endif
#ifdef EDQUOT
    noSpace = noSpace || errno == EDQUOT;
#endif
    if (!noSpace) {
        // Systems that leave errno alone: ask the volume.
        const QStorageInfo storage(QFileInfo(m_downloadFile.fileName()).absolutePath());
        noSpace = storage.isValid() && storage.bytesAvailable() < data.size();
    }
    errorText = m_downloadFile.errorString();
    return false;
}

void MultithreadedDownloaderWriter::chunkDone(qint64 length)
{
    bool drained = false;
    {
        QMutexLocker lock(&m_mutex);
        m_queuedBytes -= length;
        if (m_someoneWaiting && m_queuedBytes <= m_queueLimit / 2) {
            m_someoneWaiting = false;
            drained = true;
        }
    }
    if (drained)
        emit queueDrained();
}

} // namespace Orvane
