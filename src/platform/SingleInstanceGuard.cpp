#include "platform/SingleInstanceGuard.h"

#include "platform/Platform.h"

#include <QDir>

namespace Orvane {

SingleInstanceGuard::SingleInstanceGuard(const QString &key)
    : m_key(key)
{
}

SingleInstanceGuard::~SingleInstanceGuard()
{
    release();
}

SingleInstanceGuard::Result SingleInstanceGuard::acquire()
{
#ifdef Q_OS_WIN
    // Named in the user's session: another user's launcher has its own.
    m_memory.setKey(m_key);
    if (m_memory.attach(QSharedMemory::ReadWrite))
        return AlreadyRunning;
#else
    // Both the lock and the segment are named after a file in the user's own
    // runtime folder: the key alone would name one machine-wide segment, and
    // the shared temporary folder one lock for all users, so one user's killed
    // launcher would block everybody else's.
    const QDir folder(Platform::userRuntimeFolder());
    m_memory.setNativeKey(folder.absoluteFilePath(QStringLiteral("orvane-%1.shm").arg(m_key)));
    m_lock = std::make_unique<QLockFile>(folder.absoluteFilePath(QStringLiteral("orvane-%1.lock").arg(m_key)));
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) {
        m_lock.reset();
        return AlreadyRunning;
    }
    // We hold the lock, so no launcher is alive: a segment that still exists
    // belongs to a launcher that was killed. Detaching the last attachment
    // removes it.
    if (m_memory.attach(QSharedMemory::ReadWrite))
        m_memory.detach();
#endif
    if (!m_memory.create(1, QSharedMemory::ReadWrite)) {
#ifndef Q_OS_WIN
        // The lock we hold already proves that no launcher of this user runs.
        // A System V key is made of the key file's device and inode (ftok), so
        // a segment of another folder's launcher (one killed in a folder long
        // deleted whose inode was reused, or another user's) can carry our key:
        // it must not end the launcher silently.
        if (m_memory.error() == QSharedMemory::AlreadyExists)
            return Acquired;
#endif
        return CreateFailed;
    }
    return Acquired;
}

void SingleInstanceGuard::release()
{
    if (m_memory.isAttached())
        m_memory.detach();
    if (m_lock) {
        m_lock->unlock();
        m_lock.reset();
    }
}

} // namespace Orvane
