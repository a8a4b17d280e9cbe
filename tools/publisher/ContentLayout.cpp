/*
 * Turns one content root into the absolute file paths of the published tree, and supplies the
 * fixed URL paths and file names the service and launcher agree on. Each folder path builds on
 * cdnDir() or the root, so moving the CDN part means changing one method.
 */
#include "ContentLayout.h"

#include <QDir>
#include <QFileInfo>

namespace OrvanePublisher {

ContentLayout::ContentLayout(const QString &root)
    : m_root(QDir(root).absolutePath())
{
}

QString ContentLayout::cdnDir() const
{
    return m_root + QStringLiteral("/cdn");
}

QString ContentLayout::gameDir() const
{
    return cdnDir() + QStringLiteral("/game");
}

QString ContentLayout::launcherDir() const
{
    return cdnDir() + QStringLiteral("/launcher");
}

QString ContentLayout::newsDir() const
{
    return m_root + QStringLiteral("/news");
}

QString ContentLayout::workDir() const
{
    return m_root + QStringLiteral("/work");
}

QString ContentLayout::packageJson() const
{
    return gameDir() + QStringLiteral("/Package.json");
}

QString ContentLayout::versionJson() const
{
    return launcherDir() + QStringLiteral("/version/version.json");
}

QString ContentLayout::defaultReportsFile() const
{
    return m_root + QStringLiteral("/logs/reports.jsonl");
}

QString ContentLayout::gameVersionDir(qint64 version) const
{
    // For version 3 this gives "<root>/cdn/game/v3"; no separator or padding is added to the
    // number.
    return gameDir() + QStringLiteral("/v") + QString::number(version);
}

bool ContentLayout::hasContent() const
{
    // All three files must exist; a half-built folder with only the manifest still counts as
    // empty.
    return QFileInfo::exists(packageJson()) && QFileInfo::exists(versionJson()) &&
           QFileInfo::exists(newsDir() + QStringLiteral("/index.html"));
}

QString ContentLayout::configPath()
{
    return QStringLiteral("/LauncherConfig/getLauncherConfig");
}

QString ContentLayout::stepLogPath()
{
    return QStringLiteral("/Api/ClientServer/starterStepLog");
}

QString ContentLayout::bugLogPath()
{
    return QStringLiteral("/Api/ClientServer/starterBugLog");
}

QString ContentLayout::cdnUrlPath()
{
    return QStringLiteral("/cdn");
}

QString ContentLayout::gameCdnUrlPath()
{
    return QStringLiteral("/cdn/game/");
}

QString ContentLayout::launcherCdnUrlPath()
{
    return QStringLiteral("/cdn/launcher/");
}

QString ContentLayout::newsUrlPath()
{
    return QStringLiteral("/news");
}

QString ContentLayout::packageJsonUrlPath()
{
    // Yields "/cdn/game/Package.json", the URL twin of packageJson().
    return gameCdnUrlPath() + QStringLiteral("Package.json");
}

QString ContentLayout::versionJsonUrlPath()
{
    return launcherCdnUrlPath() + QStringLiteral("version/version.json");
}

QString ContentLayout::controlUrlPath()
{
    return QStringLiteral("/_publisher");
}

QString ContentLayout::gameExeName()
{
    return QStringLiteral("Veyrun.exe");
}

QString ContentLayout::archiveBaseName()
{
    return QStringLiteral("Veyrun.7z");
}

QString ContentLayout::launcherPackageName(qint64 version)
{
    // Version 2 gives "OrvaneLauncher-2.7z".
    return QStringLiteral("OrvaneLauncher-%1.7z").arg(version);
}

} // namespace OrvanePublisher
