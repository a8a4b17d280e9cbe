#pragma once

#include <QByteArray>
#include <QMutex>
#include <QVector>

namespace Orvane {

// Buffers of one fixed capacity, handed out to whoever reads from the network
// and given back by the writer once their bytes are on the disk. A transfer
// then reuses the same few buffers instead of allocating (and faulting in) a
// new one for every read. Thread-safe.
//
// A buffer comes back only when nobody else shares its data and it still has
// its capacity; anything else is simply dropped, so a caller that keeps a copy
// never sees it reused. At most maxFree buffers are kept.
class ChunkBufferPool
{
public:
    ChunkBufferPool(int capacity, int maxFree);

    // An empty buffer that can take the pool's capacity without growing.
    QByteArray take();
    // Keeps `buffer` for reuse when it is reusable and there is room; it is
    // emptied either way.
    void give(QByteArray &buffer);
    // Drops every buffer kept.
    void clear();

private:
    const int m_capacity;
    const int m_maxFree;
    mutable QMutex m_mutex;
    QVector<QByteArray> m_free;
};

} // namespace Orvane
