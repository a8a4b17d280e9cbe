#pragma once

#include "RouteTable.h"

#include <QFile>

#include <chrono>
#include <cstddef>

namespace httplib {
class DataSink;
}

namespace OrvaneTest {

class StopSignal;

// Streams one response body (whole or one byte range) chunk by chunk from memory or
// disk and applies the route's body faults: stall, drop, throttle and corruption.
// Offsets given to provide() count from the first byte of this response.
class BodyStreamer
{
public:
    // `overrun` zero bytes follow the `length` bytes of the body (a server that
    // sends more than it should).
    BodyStreamer(const ServedContent &content, qint64 offset, qint64 length, bool corrupt, StopSignal &stop,
                 qint64 overrun = 0);

    bool open();
    // httplib content provider: writes the next chunk; false closes the connection.
    bool provide(size_t offset, size_t length, httplib::DataSink &sink);

    static constexpr qint64 ChunkSize = 256 * 1024;

private:
    qint64 chunkSizeAt(qint64 offset, qint64 wanted);
    bool stallIfDue(qint64 offset);
    bool dropIsDue(qint64 offset) const;
    bool waitForThrottle(qint64 offset);
    const char *readChunk(qint64 offset, qint64 size);
    void corruptChunk(qint64 offset, qint64 size);

    const ServedContent m_content;
    const FaultPlan &m_faultPlan;
    const qint64 m_offset;
    const qint64 m_length;
    const qint64 m_total; // with the overrun
    const bool m_corrupt;
    StopSignal &m_stop;
    QFile m_file;
    QByteArray m_buffer;
    bool m_stalled = false;
    bool m_mayDrop = true;
    std::chrono::steady_clock::time_point m_throttleStart;
    qint64 m_throttleBase = 0;
};

} // namespace OrvaneTest
