#pragma once

#include <QLockFile>
#include <QSharedMemory>
#include <QString>
#include <memory>

namespace Orvane {

// Makes sure only one launcher runs per user. The token is a one-byte shared
// memory segment under a fixed key. On Windows the system removes the segment
// with its last owner. On Linux a segment survives a killed owner, so a lock
// file in the user's runtime folder (whose dead owner QLockFile recognises)
// decides first, and a segment found while we hold the lock is a leftover that
// is cleared before it is created.
class SingleInstanceGuard
{
public:
    enum Result { Acquired, AlreadyRunning, CreateFailed };

    explicit SingleInstanceGuard(const QString &key);
    ~SingleInstanceGuard();

    // Wraps the shared memory that main() constructs before it sets the key.
    QSharedMemory &sharedMemory() { return m_memory; }
    Result acquire();
    void release();

private:
    QString m_key;
    QSharedMemory m_memory;
    std::unique_ptr<QLockFile> m_lock;
};

} // namespace Orvane
