#include "BodyStreamer.h"

#include "FaultState.h"
#include "StopSignal.h"

#include <httplib.h>

namespace OrvaneTest {

BodyStreamer::BodyStreamer(const ServedContent &content, qint64 offset, qint64 length, bool corrupt, StopSignal &stop,
                           qint64 overrun)
    : m_content(content)
    , m_faultPlan(m_content.faults->faultPlan())
    , m_offset(offset)
    , m_length(length)
    , m_total(length + qMax<qint64>(0, overrun))
    , m_corrupt(corrupt)
    , m_stop(stop)
    , m_throttleStart(std::chrono::steady_clock::now())
{
}

bool BodyStreamer::open()
{
    if (m_content.source != ServedContent::Source::File)
        return true;
    m_file.setFileName(m_content.localFile);
    return m_file.open(QIODevice::ReadOnly);
}

bool BodyStreamer::provide(size_t offset, size_t length, httplib::DataSink &sink)
{
    const qint64 sent = static_cast<qint64>(offset);
    // A Content-Length announced larger than the body: after the real bytes the
    // connection closes, as a server that lied about the length would.
    if (sent >= m_total || m_stop.isStopped())
        return false;
    if (!stallIfDue(sent))
        return false;
    if (dropIsDue(sent)) {
        if (m_content.faults->takeDrop())
            return false;
        m_mayDrop = false;
    }
    if (!waitForThrottle(sent))
        return false;
    const qint64 size = chunkSizeAt(sent, static_cast<qint64>(length));
    const char *data = readChunk(sent, size);
    if (!data || !sink.write(data, static_cast<size_t>(size)))
        return false;
    m_content.faults->countSent(size);
    return true;
}

qint64 BodyStreamer::chunkSizeAt(qint64 offset, qint64 wanted)
{
    qint64 size = qMin(qMin(wanted, m_total - offset), ChunkSize);
    if (m_faultPlan.bytesPerSecond > 0)
        size = qMin(size, qMax<qint64>(1, m_faultPlan.bytesPerSecond / 20));
    // Stop exactly at the stall and drop points so the client sees precise byte counts.
    if (!m_stalled && m_faultPlan.stallAfterBytes > offset)
        size = qMin(size, m_faultPlan.stallAfterBytes - offset);
    if (m_mayDrop && m_faultPlan.dropAfterBytes > offset)
        size = qMin(size, m_faultPlan.dropAfterBytes - offset);
    return size;
}

bool BodyStreamer::stallIfDue(qint64 offset)
{
    if (m_stalled || m_faultPlan.stallAfterBytes < 0 || offset < m_faultPlan.stallAfterBytes)
        return true;
    m_stalled = true;
    if (!m_stop.sleepFor(m_faultPlan.stallMs))
        return false;
    // The stall must not be made up for by a burst from the throttle.
    m_throttleStart = std::chrono::steady_clock::now();
    m_throttleBase = offset;
    return true;
}

bool BodyStreamer::dropIsDue(qint64 offset) const
{
    return m_mayDrop && m_faultPlan.dropAfterBytes >= 0 && offset >= m_faultPlan.dropAfterBytes;
}

bool BodyStreamer::waitForThrottle(qint64 offset)
{
    if (m_faultPlan.bytesPerSecond <= 0)
        return true;
    using namespace std::chrono;
    const qint64 dueMs = (offset - m_throttleBase) * 1000 / m_faultPlan.bytesPerSecond;
    const qint64 elapsedMs = duration_cast<milliseconds>(steady_clock::now() - m_throttleStart).count();
    return m_stop.sleepFor(dueMs - elapsedMs);
}

const char *BodyStreamer::readChunk(qint64 offset, qint64 size)
{
    const qint64 position = m_offset + offset;
    // What runs past the body is zeros.
    const qint64 real = qBound<qint64>(0, m_length - offset, size);
    if (m_content.source == ServedContent::Source::Bytes && !m_corrupt && real == size)
        return m_content.bytes.constData() + position;
    if (m_content.source == ServedContent::Source::Bytes) {
        m_buffer = m_content.bytes.mid(position, real);
    } else {
        m_buffer.resize(real);
        if (real > 0 &&
            ((m_file.pos() != position && !m_file.seek(position)) || m_file.read(m_buffer.data(), real) != real))
            return nullptr;
    }
    m_buffer.append(QByteArray(size - real, '\0'));
    corruptChunk(offset, size);
    return m_buffer.constData();
}

void BodyStreamer::corruptChunk(qint64 offset, qint64 size)
{
    if (!m_corrupt)
        return;
    // The first and the middle byte of the response: whatever part a client keeps,
    // its checksum is wrong.
    for (qint64 target : {qint64(0), m_length / 2}) {
        if (target >= offset && target < offset + size)
            m_buffer[int(target - offset)] = char(m_buffer.at(int(target - offset)) ^ 0x5A);
    }
}

} // namespace OrvaneTest
