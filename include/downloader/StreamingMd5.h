#pragma once

#include <QFile>
#include <QMap>
#include <QString>

#include <memory>

class QCryptographicHash;

namespace Orvane {

// The MD5 of a file that is being written in pieces at arbitrary positions,
// computed as far as possible while it is written: the writer reports what it
// has written, and whenever it has nothing else to do it hashes the next part
// of the contiguous prefix, read back from the file (the page cache). finish()
// hashes whatever is left and returns the digest of the file as it is on disk.
// Hashing never holds up a write: it only fills the writer's pauses.
//
// A write into the part already hashed makes the digest unusable (finish()
// returns an empty string), so the caller reads the whole file instead. Not
// thread-safe: one thread at a time.
class StreamingMd5
{
public:
    static constexpr qint64 CatchUpStep = 1024 * 1024;

    StreamingMd5();
    ~StreamingMd5();

    void reset(const QString &filePath);
    QString filePath() const;

    void written(qint64 position, qint64 length);
    bool hasCatchUp() const;
    // Hashes up to maxBytes of what was written beyond the prefix.
    void catchUp(qint64 maxBytes = CatchUpStep);
    // Lower-case hex digest of the whole file, or empty when unusable.
    QString finish();
    // Gives back the read buffer and the file handle while the digest waits
    // to be finished.
    void releaseBuffer();

private:
    bool hashFromFile(qint64 end);
    void dropCoveredExtents();

    QString m_filePath;
    std::unique_ptr<QCryptographicHash> m_hash;
    qint64 m_hashed = 0;
    QMap<qint64, qint64> m_pending; // start -> end (exclusive) of bytes written past the prefix
    bool m_valid = false;
    QFile m_reader;
    QByteArray m_buffer;
};

} // namespace Orvane
