#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace OrvaneTest {

// One "Range: bytes=..." request against a body of known size, resolved the way
// nginx does it: an end past the body is clamped, a start past it is unsatisfiable.
class ByteRange
{
public:
    enum class Kind { Whole, Partial, Unsatisfiable };

    // Multiple ranges and headers that are not byte ranges are ignored (Whole).
    static ByteRange parse(const QByteArray &rangeHeader, qint64 bodySize);

    Kind kind() const;
    qint64 offset() const;
    qint64 length() const;
    QByteArray contentRange(qint64 bodySize) const; // "bytes a-b/N" or "bytes */N"
    // A partial range moved by the given number of bytes, kept inside the body.
    ByteRange shifted(qint64 by, qint64 bodySize) const;

private:
    ByteRange(Kind kind, qint64 offset, qint64 length);

    Kind m_kind;
    qint64 m_offset;
    qint64 m_length;
};

} // namespace OrvaneTest
