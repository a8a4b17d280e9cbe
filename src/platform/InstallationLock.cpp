#include "platform/InstallationLock.h"

#include "platform/Constants.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace Orvane {

InstallationLock::InstallationLock(const QString &launcherDir)
    : m_lock(QDir(launcherDir).absoluteFilePath(kInstallationLockName))
    , m_path(QDir(launcherDir).absoluteFilePath(kInstallationLockName))
{
    // Only a dead owner makes the lock stale: a launcher runs for days.
    m_lock.setStaleLockTime(0);
}

InstallationLock::~InstallationLock()
{
    release();
}

InstallationLock::Result InstallationLock::acquire()
{
    if (m_lock.tryLock(0))
        return Acquired;
    if (m_lock.error() != QLockFile::LockFailedError)
        return Unavailable;
    // A lock file that names no owner (a power cut between its creation and
    // its content, an edit by hand) never goes stale: QLockFile recognises
    // only dead owners it can read. Once it is older than any launcher needs
    // to write its name into it, nobody holds it.
    qint64 pid = 0;
    QString host;
    QString application;
    const QFileInfo file(m_path);
    const bool ownerless = !m_lock.getLockInfo(&pid, &host, &application) && file.isFile() &&
                           file.lastModified().secsTo(QDateTime::currentDateTime()) > kOwnerlessLockAgeSeconds;
    if (ownerless && QFile::remove(m_path) && m_lock.tryLock(0))
        return Acquired;
    return InUse;
}

void InstallationLock::release()
{
    if (m_lock.isLocked())
        m_lock.unlock();
}

QString InstallationLock::path() const
{
    return m_path;
}

} // namespace Orvane
