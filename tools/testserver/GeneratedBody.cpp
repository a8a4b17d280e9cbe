/*
 * Produces bodies of zeros without holding them whole. next hands out 256 KiB pieces, raw or
 * passed through a gzip Deflater, counting m_left down unless it is negative. wholeGzip builds a
 * complete gzip stream in one of two ways: through next for small sizes, or by repeating one
 * compressed MiB and writing the trailer itself.
 */
#include "GeneratedBody.h"

#include <zlib.h>

#include <algorithm>

namespace OrvaneTest {

namespace {
const qint64 kPiece = 256 * 1024;
}

class GeneratedBody::Deflater
{
public:
    Deflater()
    {
        m_stream = {};
        // 15 window bits + 16: a gzip header and trailer around the deflate data.
        m_ok = deflateInit2(&m_stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Deflater() { deflateEnd(&m_stream); }

    QByteArray feed(const QByteArray &input, bool finish)
    {
        QByteArray out;
        // If init failed, every piece comes back empty instead of as bad data.
        if (!m_ok)
            return out;
        m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.constData()));
        m_stream.avail_in = static_cast<uInt>(input.size());
        char buffer[64 * 1024];
        int result = Z_OK;
        do {
            m_stream.next_out = reinterpret_cast<Bytef *>(buffer);
            m_stream.avail_out = sizeof buffer;
            // deflate is called again while it fills the whole buffer, and when finishing, until
            // Z_STREAM_END, so the gzip trailer gets written.
            result = deflate(&m_stream, finish ? Z_FINISH : Z_NO_FLUSH);
            out.append(buffer, static_cast<int>(sizeof buffer - m_stream.avail_out));
        } while (m_stream.avail_out == 0 || (finish && result != Z_STREAM_END));
        return out;
    }

private:
    z_stream m_stream;
    bool m_ok = false;
};

GeneratedBody::GeneratedBody(qint64 totalBytes, bool gzip)
    : m_left(totalBytes)
    , m_deflater(gzip ? std::make_unique<Deflater>() : nullptr)
{
}

GeneratedBody::~GeneratedBody() = default;

QByteArray GeneratedBody::next()
{
    if (m_done)
        return QByteArray();
    if (!m_deflater) {
        // For example, 600 KiB gives pieces of 256, 256 and 88 KiB and then m_done. A negative
        // m_left always gives 256 KiB and never ends, and a total of 0 returns one empty piece,
        // which already reads as the end.
        const qint64 size = m_left < 0 ? kPiece : std::min(kPiece, m_left);
        if (m_left >= 0)
            m_left -= size;
        m_done = m_left == 0;
        return QByteArray(static_cast<int>(size), '\0');
    }
    // Zeros shrink about a thousand times: feed until there is something worth sending.
    static const QByteArray zeros(kPiece, '\0');
    QByteArray out;
    // Pieces are gathered until at least 16 KiB of compressed output exists or the body ends, so
    // an endless body also returns once it reaches that size.
    while (out.size() < 16 * 1024 && !m_done) {
        const qint64 size = m_left < 0 ? kPiece : std::min(kPiece, m_left);
        if (m_left >= 0)
            m_left -= size;
        const bool last = m_left == 0;
        out += m_deflater->feed(zeros.left(static_cast<int>(size)), last);
        m_done = last;
    }
    return out;
}

QByteArray GeneratedBody::wholeGzip(qint64 totalBytes)
{
    const qint64 piece = 1024 * 1024;
    // Bodies under 4 MiB take the streaming path.
    if (totalBytes < 4 * piece) {
        GeneratedBody body(totalBytes, true);
        QByteArray whole;
        for (QByteArray next = body.next(); !next.isEmpty(); next = body.next())
            whole += next;
        return whole;
    }
    z_stream stream = {};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    const QByteArray zeros(static_cast<int>(piece), '\0');
    const auto compress = [&stream](const QByteArray &input) {
        QByteArray out;
        char buffer[64 * 1024];
        stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.constData()));
        stream.avail_in = static_cast<uInt>(input.size());
        do {
            stream.next_out = reinterpret_cast<Bytef *>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, Z_FULL_FLUSH);
            out.append(buffer, static_cast<int>(sizeof buffer - stream.avail_out));
        } while (stream.avail_out == 0);
        return out;
    };
    // The first segment carries the gzip header; the second is what every
    // further MiB of zeros compresses to.
    QByteArray whole = compress(zeros);
    const QByteArray segment = compress(zeros);
    // For example, 5.5 MiB gives 5 pieces: the first MiB plus 4 copies of segment, then the last
    // 0.5 MiB compressed on its own.
    const qint64 pieces = totalBytes / piece;
    whole.reserve(static_cast<int>(whole.size() + segment.size() * (pieces - 1) + 64));
    for (qint64 i = 1; i < pieces; ++i)
        whole += segment;
    const qint64 rest = totalBytes - pieces * piece;
    if (rest > 0)
        whole += compress(zeros.left(static_cast<int>(rest)));
    deflateEnd(&stream);
    // A final empty block with fixed codes, then the trailer over all the zeros.
    whole += QByteArray("\x03\x00", 2);
    const uLong pieceCrc =
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(zeros.constData()), static_cast<uInt>(piece));
    uLong crc = crc32(0L, Z_NULL, 0);
    // The CRC of the full MiBs is combined from one MiB's CRC with crc32_combine, instead of being
    // computed over every byte.
    for (qint64 i = 0; i < pieces; ++i)
        crc = crc32_combine(crc, pieceCrc, static_cast<z_off_t>(piece));
    if (rest > 0)
        crc = crc32(crc, reinterpret_cast<const Bytef *>(zeros.constData()), static_cast<uInt>(rest));
    // The trailer's size field holds the length modulo 2^32, and both values are written least
    // significant byte first.
    const quint32 size = static_cast<quint32>(totalBytes & 0xffffffff);
    for (const quint32 value : {static_cast<quint32>(crc), size}) {
        for (int shift = 0; shift < 32; shift += 8)
            whole += static_cast<char>((value >> shift) & 0xff);
    }
    return whole;
}

} // namespace OrvaneTest
