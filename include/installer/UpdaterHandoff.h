#pragma once

#include "reporting/Failure.h"

#include <QString>
#include <QStringList>

namespace Orvane {

// Hands the launcher over to its updater: the updater is copied to a
// temporary name (so that it can replace its own program file) and started
// detached with four arguments: the newest launcher version, the launcher CDN
// base URL, the launcher directory and the launcher program's path. Each is
// one entry of an argument list, so a folder with blanks arrives whole.
class UpdaterHandoff
{
public:
    explicit UpdaterHandoff(const QString &launcherDir);

    // Copies the updater; a Failure (step 81) when that is not possible.
    Failure prepare();
    // Starts the copy; false when the system could not start it.
    bool start() const;

    QString program() const { return m_target; }
    QStringList arguments() const;

private:
    QString m_dir;
    QString m_source;
    QString m_target;
};

} // namespace Orvane
