#pragma once

#include <QLockFile>
#include <QString>

namespace Orvane {

// One launcher at a time on one installation, whichever user starts it: a
// lock file in the launcher's folder, beside "configure.dll", held while the
// launcher runs. The per-user single-instance guard cannot see another user's
// launcher, and two launchers on one folder download into the same "temp" and
// overwrite each other's configuration. A lock whose owner died (killed, power
// cut) is recognised as stale and taken over.
class InstallationLock
{
public:
    enum Result {
        Acquired,
        // Another launcher, of this or another user, runs on this folder.
        InUse,
        // No lock file can be made here (a read-only folder): nothing can be
        // written here either, so there is nothing two launchers could undo.
        Unavailable,
    };

    explicit InstallationLock(const QString &launcherDir);
    ~InstallationLock();

    Result acquire();
    void release();
    QString path() const;

private:
    static constexpr int kOwnerlessLockAgeSeconds = 10;

    QLockFile m_lock;
    QString m_path;
};

} // namespace Orvane
