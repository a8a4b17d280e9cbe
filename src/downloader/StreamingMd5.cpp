#include "downloader/StreamingMd5.h"

#include "downloader/ResumeRecord.h"
#include "platform/Md5Hash.h"
#include "platform/Platform.h"

namespace Orvane {

StreamingMd5::StreamingMd5() = default;

StreamingMd5::~StreamingMd5()
{
    stopFollowing();
}

void StreamingMd5::reset(const QString &filePath)
{
    stopFollowing();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_filePath = filePath;
    m_hash = std::make_unique<Md5Hash>();
    m_hashed = 0;
    m_pending.clear();
    m_valid = !filePath.isEmpty();
    if (m_reader.isOpen())
        m_reader.close();
}

QString StreamingMd5::filePath() const
{
    return m_filePath;
}

void StreamingMd5::written(qint64 position, qint64 length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_valid || length <= 0)
        return;
    if (position < m_hashed) {
        // The part already hashed no longer holds what was hashed.
        m_valid = false;
        m_changed.notify_all();
        return;
    }
    ResumeRecord::add(m_pending, position, position + length);
    if (m_pending.firstKey() <= m_hashed)
        m_changed.notify_all();
}

bool StreamingMd5::hasCatchUp() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_valid && !m_pending.isEmpty() && m_pending.firstKey() <= m_hashed;
}

qint64 StreamingMd5::nextStepEnd(qint64 maxBytes) const
{
    if (!m_valid || m_pending.isEmpty() || m_pending.firstKey() > m_hashed)
        return -1;
    return qMin(m_pending.first(), m_hashed + maxBytes);
}

void StreamingMd5::catchUp(qint64 maxBytes)
{
    qint64 end = -1;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        end = nextStepEnd(maxBytes);
    }
    if (end >= 0)
        stepDone(end, hashFromFile(end));
}

void StreamingMd5::stepDone(qint64 end, bool ok)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!ok) {
        m_valid = false;
        return;
    }
    m_hashed = qMax(m_hashed, end);
    dropCoveredExtents();
}

void StreamingMd5::follow()
{
    if (m_follower.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopFollowing = false;
    }
    m_follower = std::thread([this] { followLoop(); });
}

void StreamingMd5::followLoop()
{
    // When the transfer is over, the player waits for this hash alone; while
    // it runs, it competes with the network, the writer and the server for the
    // processor. Where the system allows it, it gets the larger share.
    Platform::raiseCurrentThreadPriority();
    for (;;) {
        qint64 end = -1;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [&] {
                end = nextStepEnd(CatchUpStep);
                return m_stopFollowing || !m_valid || end >= 0;
            });
            if (m_stopFollowing || !m_valid)
                break;
        }
        stepDone(end, hashFromFile(end));
    }
    // A digest that waits for its check holds neither the buffer nor the file.
    m_buffer = QByteArray();
    if (m_reader.isOpen())
        m_reader.close();
}

void StreamingMd5::stopFollowingSoon()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopFollowing = true;
    }
    m_changed.notify_all();
}

void StreamingMd5::stopFollowing()
{
    if (!m_follower.joinable())
        return;
    stopFollowingSoon();
    m_follower.join();
}

qint64 StreamingMd5::hashedBytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_hashed;
}

QString StreamingMd5::finish()
{
    stopFollowing();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_valid)
            return QString();
    }
    // Everything from the prefix on, as the file now holds it.
    const bool ok = hashFromFile(-1);
    releaseBuffer();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!ok || !m_valid)
        return QString();
    m_valid = false; // one answer per file
    return QString::fromLatin1(m_hash->result().toHex());
}

void StreamingMd5::releaseBuffer()
{
    stopFollowing();
    m_buffer = QByteArray();
    if (m_reader.isOpen())
        m_reader.close();
}

bool StreamingMd5::hashFromFile(qint64 end)
{
    // Only the hashing thread moves m_hashed, so reading it unlocked here is safe.
    qint64 hashed = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        hashed = m_hashed;
    }
    if (!m_reader.isOpen()) {
        m_reader.setFileName(m_filePath);
        if (!m_reader.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return false;
    }
    if (!m_reader.seek(hashed))
        return false;
    if (m_buffer.isEmpty())
        m_buffer.resize(int(ReadBlock));
    while (end < 0 || hashed < end) {
        const qint64 want = end < 0 ? m_buffer.size() : qMin<qint64>(m_buffer.size(), end - hashed);
        const qint64 got = m_reader.read(m_buffer.data(), want);
        if (got < 0)
            return false;
        if (got == 0)
            break;
        m_hash->addData(m_buffer.constData(), got);
        hashed += got;
        if (end < 0) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_hashed = hashed;
        }
    }
    if (end >= 0 && hashed < end)
        return false; // the file is shorter than what was written to it
    return true;
}

void StreamingMd5::dropCoveredExtents()
{
    // An extent the prefix reached into is hashed as far as the prefix goes.
    while (!m_pending.isEmpty() && m_pending.firstKey() <= m_hashed) {
        if (m_pending.first() > m_hashed) {
            const qint64 end = m_pending.first();
            m_pending.erase(m_pending.begin());
            m_pending.insert(m_hashed, end);
            break;
        }
        m_pending.erase(m_pending.begin());
    }
}

} // namespace Orvane
