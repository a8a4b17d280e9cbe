#include "downloader/PieceSchedule.h"

namespace Orvane {

QList<PieceSchedule::Range> PieceSchedule::piecesOf(qint64 length, const ResumeRecord::Extents &written,
                                                    int connections)
{
    QList<Range> pieces;
    auto add = [&](qint64 first, qint64 end) { pieces.append({first, end >= length ? length : end - 1}); };
    if (written.isEmpty() && length <= qint64(connections) * MinPieceSize) {
        // A small file: equal ranges, one per connection; a file shorter than
        // the connection count gets one range per byte.
        const qint64 count = qMin<qint64>(connections, length);
        const qint64 chunk = length / count;
        for (qint64 i = 0; i < count; ++i)
            add(i * chunk, i == count - 1 ? length : (i + 1) * chunk);
        return pieces;
    }
    const qint64 size = pieceSize(length, connections);
    qint64 at = 0;
    auto gap = [&](qint64 first, qint64 end) {
        for (qint64 p = first; p < end; p += size)
            add(p, qMin(end, p + size));
    };
    for (auto it = written.constBegin(); it != written.constEnd(); ++it) {
        gap(at, it.key());
        at = qMax(at, it.value());
    }
    gap(at, length);
    return pieces;
}

qint64 PieceSchedule::pieceSize(qint64 length, int connections)
{
    // Several pieces per connection, so that the connections that finish
    // early take over the rest instead of waiting for the slowest one at the
    // end of every file; whole MiB, so that pieces stay few for large files.
    const qint64 share = length / (qint64(PiecesPerConnection) * qMax(1, connections));
    return qBound(MinPieceSize, share / MinPieceSize * MinPieceSize, PieceSize);
}

void PieceSchedule::plan(qint64 length, const ResumeRecord::Extents &written, int connections)
{
    m_pieces = piecesOf(length, written, connections);
    m_resumed = ResumeRecord::coveredBytes(written);
    m_finished = 0;
}

void PieceSchedule::clear()
{
    m_pieces.clear();
    m_finished = 0;
    m_resumed = 0;
}

bool PieceSchedule::hasNext() const
{
    return !m_pieces.isEmpty();
}

int PieceSchedule::remaining() const
{
    return m_pieces.size();
}

PieceSchedule::Range PieceSchedule::takeNext()
{
    return m_pieces.takeFirst();
}

void PieceSchedule::pieceDone(qint64 bytes)
{
    m_finished += bytes;
}

qint64 PieceSchedule::resumedBytes() const
{
    return m_resumed;
}

qint64 PieceSchedule::doneBytes() const
{
    return m_resumed + m_finished;
}

} // namespace Orvane
