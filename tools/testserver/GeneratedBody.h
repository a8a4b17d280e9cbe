#pragma once

#include <QByteArray>
#include <memory>

namespace OrvaneTest {

// A body of zeros produced piece by piece, never held whole: a fixed number
// of bytes or endless, sent as it is or as one gzip stream (1 GiB of zeros
// is about 1 MB on the wire). For tests of clients that must not read
// without bound.
class GeneratedBody
{
public:
    GeneratedBody(qint64 totalBytes, bool gzip); // totalBytes < 0: never ends
    ~GeneratedBody();
    GeneratedBody(const GeneratedBody &) = delete;
    GeneratedBody &operator=(const GeneratedBody &) = delete;

    // The next piece to send; empty once the body is complete.
    QByteArray next();

    // `totalBytes` zeros as one whole gzip stream, made in well under a second
    // even for a GiB: after a full flush deflate starts afresh, so every MiB of
    // zeros compresses to the same bytes, which are repeated.
    static QByteArray wholeGzip(qint64 totalBytes);

private:
    class Deflater;
    qint64 m_left;
    bool m_done = false;
    std::unique_ptr<Deflater> m_deflater;
};

} // namespace OrvaneTest
