#include "SingleInstanceGuard.h"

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
    m_memory.setKey(m_key);
#ifdef Q_OS_WIN
    if (m_memory.attach(QSharedMemory::ReadWrite))
        return AlreadyRunning;
#else
    m_lock = std::make_unique<QLockFile>(QDir::temp().absoluteFilePath(QStringLiteral("orvane-%1.lock").arg(m_key)));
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
    if (!m_memory.create(1, QSharedMemory::ReadWrite))
        return CreateFailed;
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
