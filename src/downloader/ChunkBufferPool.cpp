#include "downloader/ChunkBufferPool.h"

#include <QMutexLocker>

#include <utility>

namespace Orvane {

ChunkBufferPool::ChunkBufferPool(int capacity, int maxFree)
    : m_capacity(qMax(1, capacity))
    , m_maxFree(qMax(0, maxFree))
{
}

QByteArray ChunkBufferPool::take()
{
    {
        QMutexLocker lock(&m_mutex);
        if (!m_free.isEmpty()) {
            QByteArray buffer = std::move(m_free.last());
            m_free.removeLast();
            return buffer;
        }
    }
    QByteArray buffer;
    // Reserved, so that resize() and clear() keep the allocation.
    buffer.reserve(m_capacity);
    return buffer;
}

void ChunkBufferPool::give(QByteArray &buffer)
{
    // A shared buffer still holds someone's bytes; one that lost its
    // reservation would be reallocated on the next fill anyway.
    const bool reusable = buffer.isDetached() && buffer.capacity() >= m_capacity;
    if (reusable) {
        buffer.resize(0);
        QMutexLocker lock(&m_mutex);
        if (m_free.size() < m_maxFree) {
            m_free.append(std::move(buffer));
            buffer = QByteArray();
            return;
        }
    }
    buffer = QByteArray();
}

void ChunkBufferPool::clear()
{
    QMutexLocker lock(&m_mutex);
    m_free.clear();
}

} // namespace Orvane
