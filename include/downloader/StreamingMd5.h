#pragma once

#include <QFile>
#include <QMap>
#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace Orvane {

class Md5Hash;

// The MD5 of a file that is being written in pieces at arbitrary positions,
// computed as far as possible while it is written: the writer reports what it
// has written, and the contiguous prefix is hashed as it grows, read back from
// the file (the page cache). finish() hashes whatever is left and returns the
// digest of the file as it is on disk.
//
// Two ways to drive it: follow() starts a thread of its own that hashes the
// prefix as soon as it grows, so that hashing runs beside the transfer (the
// download engine fetches a file's pieces in file order for this reason);
// without it, catchUp() hashes a step whenever the caller has time.
//
// A write into the part already hashed makes the digest unusable (finish()
// returns an empty string), so the caller reads the whole file instead.
// written() may be called from any thread; the rest from one thread at a time.
class StreamingMd5
{
public:
    static constexpr qint64 CatchUpStep = 1024 * 1024;
    // What one read of the file back takes: small enough to stay in the
    // processor's cache between the read and the hash.
    static constexpr qint64 ReadBlock = 128 * 1024;

    StreamingMd5();
    ~StreamingMd5();

    void reset(const QString &filePath);
    QString filePath() const;

    void written(qint64 position, qint64 length);
    bool hasCatchUp() const;
    // Hashes up to maxBytes of what was written beyond the prefix.
    void catchUp(qint64 maxBytes = CatchUpStep);
    // Hashes the prefix on a thread of its own as it grows, until finish(),
    // releaseBuffer() or reset().
    void follow();
    // Bytes of the prefix hashed so far.
    qint64 hashedBytes() const;
    // Lower-case hex digest of the whole file, or empty when unusable.
    QString finish();
    // Stops following and gives back the read buffer and the file handle
    // while the digest waits to be finished.
    void releaseBuffer();
    // The same without waiting: the follower ends after the step in hand
    // and gives them back itself; finish() waits for it.
    void stopFollowingSoon();

private:
    void stopFollowing();
    void followLoop();
    // The end of the next step to hash, or -1 when nothing is ready.
    qint64 nextStepEnd(qint64 maxBytes) const;
    void stepDone(qint64 end, bool ok);
    bool hashFromFile(qint64 end);
    void dropCoveredExtents();

    QString m_filePath;
    std::unique_ptr<Md5Hash> m_hash;
    // Under m_mutex: what was written past the prefix, how far the prefix is
    // hashed, whether the digest is still usable.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    qint64 m_hashed = 0;
    QMap<qint64, qint64> m_pending; // start -> end (exclusive) of bytes written past the prefix
    bool m_valid = false;
    bool m_stopFollowing = false;
    std::thread m_follower;
    // Touched only by whoever hashes (the follower while it runs).
    QFile m_reader;
    QByteArray m_buffer;
};

} // namespace Orvane
