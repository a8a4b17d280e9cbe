#pragma once

#include "downloader/ResumeRecord.h"

#include <QList>
#include <QPair>

namespace Orvane {

// How one file is split over the connections, and how much of it is there.
// A small file (up to MinPieceSize per connection) is fetched in equal byte
// ranges, one per connection; a larger one in pieces of pieceSize() taken in
// file order, a connection that finishes its piece taking the next, so that
// the file grows from its start at the full rate, its MD5 is hashed right
// behind the transfer, and no connection idles while another finishes a
// large range. A file continued from a resume record is fetched only where
// the record names no bytes.
//
// A range is (first byte, last byte), except that a range reaching the end of
// the file ends at the length itself (the server stops at the last byte).
class PieceSchedule
{
public:
    using Range = QPair<qint64, qint64>;

    // The largest piece, and the smallest.
    static constexpr qint64 PieceSize = 4 * 1024 * 1024;
    static constexpr qint64 MinPieceSize = 1024 * 1024;
    static constexpr int PiecesPerConnection = 4;

    // Length of the pieces of a file of length bytes: about PiecesPerConnection
    // per connection, in whole MiB between MinPieceSize and PieceSize.
    static qint64 pieceSize(qint64 length, int connections);
    static QList<Range> piecesOf(qint64 length, const ResumeRecord::Extents &written, int connections);

    // Starts a file of length bytes, of which written are already there.
    void plan(qint64 length, const ResumeRecord::Extents &written, int connections);
    void clear();

    bool hasNext() const;
    int remaining() const;
    Range takeNext();
    // A connection finished a range of this many bytes.
    void pieceDone(qint64 bytes);

    // Bytes found written when the file started.
    qint64 resumedBytes() const;
    // Resumed bytes plus those of the finished ranges.
    qint64 doneBytes() const;

private:
    QList<Range> m_pieces; // not yet given to a connection, in file order
    qint64 m_finished = 0;
    qint64 m_resumed = 0;
};

} // namespace Orvane
