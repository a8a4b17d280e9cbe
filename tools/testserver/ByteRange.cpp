/*
 * Turns one Range header into a Whole, Partial or Unsatisfiable ByteRange for a body of known
 * size, then formats it as Content-Range text or moves it by a byte count. Apart from parse and
 * shifted, nothing can build a value, because the constructor is private.
 */
#include "ByteRange.h"

namespace OrvaneTest {

namespace {

// Only plain ASCII digits pass, so signs, inner spaces and hex fail before toLongLong runs, and
// toLongLong still reports overflow when there are too many digits.
bool parseNumber(const QByteArray &text, qint64 &value)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    bool ok = false;
    value = text.toLongLong(&ok);
    return ok;
}

} // namespace

ByteRange::ByteRange(Kind kind, qint64 offset, qint64 length)
    : m_kind(kind)
    , m_offset(offset)
    , m_length(length)
{
}

ByteRange ByteRange::parse(const QByteArray &rangeHeader, qint64 bodySize)
{
    const ByteRange whole(Kind::Whole, 0, bodySize);
    const ByteRange unsatisfiable(Kind::Unsatisfiable, 0, 0);
    const QByteArray value = rangeHeader.trimmed();
    // The unit check ignores case, and any other unit falls back to the whole body rather than an
    // error.
    if (!value.toLower().startsWith("bytes=") || value.contains(','))
        return whole;

    const QByteArray rangeText = value.mid(6).trimmed();
    const int dash = rangeText.indexOf('-');
    if (dash < 0)
        return whole;
    const QByteArray first = rangeText.left(dash).trimmed();
    const QByteArray last = rangeText.mid(dash + 1).trimmed();

    qint64 start = 0;
    qint64 end = 0;
    // For example, "bytes=-100" on a 1000-byte body gives start 900 and length 100, and a suffix
    // larger than the body starts at 0.
    if (first.isEmpty()) { // suffix range: the last N bytes
        qint64 suffix = 0;
        if (!parseNumber(last, suffix))
            return last.isEmpty() ? whole : unsatisfiable;
        if (suffix == 0 || bodySize == 0)
            return unsatisfiable;
        start = qMax<qint64>(0, bodySize - suffix);
        return ByteRange(Kind::Partial, start, bodySize - start);
    }
    if (!parseNumber(first, start))
        return unsatisfiable;
    if (last.isEmpty()) {
        end = bodySize - 1;
    } else if (!parseNumber(last, end)) {
        return unsatisfiable;
    } else if (end < start) {
        return unsatisfiable;
    }
    if (start >= bodySize)
        return unsatisfiable;
    // An end past the body is clamped, so "bytes=500-9999" on 1000 bytes becomes 500-999 with
    // length 500.
    end = qMin(end, bodySize - 1);
    return ByteRange(Kind::Partial, start, end - start + 1);
}

ByteRange::Kind ByteRange::kind() const
{
    return m_kind;
}

qint64 ByteRange::offset() const
{
    return m_offset;
}

qint64 ByteRange::length() const
{
    return m_length;
}

QByteArray ByteRange::contentRange(qint64 bodySize) const
{
    if (m_kind == Kind::Unsatisfiable)
        return "bytes */" + QByteArray::number(bodySize);
    return "bytes " + QByteArray::number(m_offset) + '-' + QByteArray::number(m_offset + m_length - 1) + '/' +
           QByteArray::number(bodySize);
}

ByteRange ByteRange::shifted(qint64 by, qint64 bodySize) const
{
    if (m_kind != Kind::Partial || by == 0)
        return *this;
    // Both ends stay inside the body, so 900-999 shifted by 200 on 1000 bytes becomes 999-999 with
    // length 1.
    const qint64 start = qBound<qint64>(0, m_offset + by, bodySize - 1);
    const qint64 end = qBound<qint64>(start, m_offset + m_length - 1 + by, bodySize - 1);
    return ByteRange(Kind::Partial, start, end - start + 1);
}

} // namespace OrvaneTest
