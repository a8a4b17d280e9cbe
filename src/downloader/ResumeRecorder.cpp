#include "downloader/ResumeRecorder.h"

#include "platform/Platform.h"

#include <QDebug>
#include <QFile>

namespace Orvane {

ResumeRecorder::ResumeRecorder() = default;

ResumeRecorder::~ResumeRecorder()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
        ++m_generation;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void ResumeRecorder::begin(const QString &filePath, const QString &md5, qint64 size)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_generation;
    m_filePath = filePath;
    m_md5 = md5;
    m_size = size;
    m_pending = false;
    m_written.clear();
}

void ResumeRecorder::record(const ResumeRecord::Extents &written)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_filePath.isEmpty() || m_quit)
            return;
        m_written = written;
        m_pending = true;
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
    }
    m_wake.notify_all();
}

void ResumeRecorder::end()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_generation;
    m_filePath.clear();
    m_pending = false;
    m_written.clear();
}

bool ResumeRecorder::isIdle() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_pending && !m_busy;
}

void ResumeRecorder::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_quit || m_pending; });
        if (m_quit)
            return;
        const auto due = m_lastFlush + std::chrono::milliseconds(FlushEveryMs);
        if (std::chrono::steady_clock::now() < due) {
            // end() or quitting may come meanwhile; a newer hand-over replaces this one.
            m_wake.wait_until(lock, due, [this] { return m_quit || !m_pending; });
            continue;
        }
        const quint64 generation = m_generation;
        const QString filePath = m_filePath;
        const QString md5 = m_md5;
        const qint64 size = m_size;
        const ResumeRecord::Extents written = m_written;
        m_pending = false;
        m_busy = true;
        m_lastFlush = std::chrono::steady_clock::now();
        lock.unlock();

        // A handle of our own: the writer keeps writing through its own while
        // this one waits for the disk. Flushing through any handle of a file
        // puts all of its written data on the disk, and the ranges were taken
        // before the flush began, so they are all covered.
        // Never creates the file: it may be gone already when its download ended.
        QFile file(filePath);
        const bool flushed = file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly) && Platform::syncToDisk(file);
        file.close();

        lock.lock();
        if (generation != m_generation) {
            // The file's download ended meanwhile: its record is no longer ours to write.
        } else if (!flushed) {
            qWarning() << "ResumeRecorder: flush failed, progress not recorded:" << filePath;
        } else {
            // Saved under the lock: end() cannot slip in between the check
            // and the save, so a record removed after end() stays removed.
            QString error;
            if (!ResumeRecord::save(filePath, md5, size, written, &error))
                qWarning() << "ResumeRecorder: progress not recorded:" << error;
        }
        m_busy = false;
    }
}

} // namespace Orvane
