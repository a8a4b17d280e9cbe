#include "GeneratedBody.h"

#include <zlib.h>

#include <algorithm>

namespace OrvaneTest {

namespace {
const qint64 kPiece = 256 * 1024;
}

class GeneratedBody::Deflater {
public:
    Deflater()
    {
        m_stream = {};
        // 15 window bits + 16: a gzip header and trailer around the deflate data.
        m_ok = deflateInit2(&m_stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Deflater() { deflateEnd(&m_stream); }

    QByteArray feed(const QByteArray& input, bool finish)
    {
        QByteArray out;
        if (!m_ok)
            return out;
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData()));
        m_stream.avail_in = static_cast<uInt>(input.size());
        char buffer[64 * 1024];
        int result = Z_OK;
        do {
            m_stream.next_out = reinterpret_cast<Bytef*>(buffer);
            m_stream.avail_out = sizeof buffer;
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
        const qint64 size = m_left < 0 ? kPiece : std::min(kPiece, m_left);
        if (m_left >= 0)
            m_left -= size;
        m_done = m_left == 0;
        return QByteArray(static_cast<int>(size), '\0');
    }
    // Zeros shrink about a thousand times: feed until there is something worth sending.
    static const QByteArray zeros(kPiece, '\0');
    QByteArray out;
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

} // namespace OrvaneTest
