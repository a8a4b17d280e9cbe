/*
 * Hands a launcher update to a separate updater process. prepare() copies the updater executable
 * to a "_temp" name, and start() launches that copy detached with the new launcher version, the
 * launcher CDN URL, the launcher folder and the launcher executable's path. prepare() must succeed
 * before start().
 */
#include "installer/UpdaterHandoff.h"

#include "config/LauncherConfigurator.h"
#include "platform/Constants.h"
#include "platform/Platform.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace Orvane {

UpdaterHandoff::UpdaterHandoff(const QString &launcherDir)
    : m_dir(launcherDir)
    , m_source(QDir(launcherDir).absoluteFilePath(Platform::executableName(QStringLiteral("SelfUpdater"))))
    , m_target(QDir(launcherDir).absoluteFilePath(Platform::executableName(QStringLiteral("SelfUpdater_temp"))))
{
}

Failure UpdaterHandoff::prepare()
{
    // QFile::copy does not overwrite an existing file, so an earlier copy is removed first.
    if (QFile::exists(m_target))
        QFile::remove(m_target);
    if (!QFile::copy(m_source, m_target))
        return Failure::of(UpdaterCopy, CopyFileFailed, QStringLiteral("Failed to copy Updater"), m_target);
    return Failure();
}

QStringList UpdaterHandoff::arguments() const
{
    LauncherConfigurator *config = LauncherConfigurator::instance();
    return {config->value(kNewLauncherVersionKey), config->value(kLauncherCdnUrlKey), m_dir,
            QDir(m_dir).absoluteFilePath(Platform::executableName(QStringLiteral("OrvaneLauncher")))};
}

bool UpdaterHandoff::start() const
{
    return QProcess::startDetached(m_target, arguments());
}

} // namespace Orvane
