#pragma once

#include <QString>

namespace OrvanePublisher {

// Where everything lives below one content folder, and under which URL paths
// the service publishes it. The CDN part is a plain static tree, so nginx can
// serve the very same folder.
//
//   <root>/cdn/game/Package.json              game manifest
//   <root>/cdn/game/v<N>/Veyrun.7z.001 ...    package files of game version N
//   <root>/cdn/launcher/version/version.json  launcher version file
//   <root>/cdn/launcher/OrvaneLauncher-<N>.7z launcher package
//   <root>/news/index.html                    page of the embedded web view
//   <root>/logs/reports.jsonl                 launch reports, one JSON line each
class ContentLayout
{
public:
    explicit ContentLayout(const QString &root);

    QString root() const { return m_root; }
    QString cdnDir() const;
    QString gameDir() const;
    QString launcherDir() const;
    QString newsDir() const;
    QString workDir() const;
    QString packageJson() const;
    QString versionJson() const;
    QString defaultReportsFile() const;
    QString gameVersionDir(qint64 version) const;
    bool hasContent() const;

    // URL paths on the service (the CDN paths end with "/": the launcher
    // resolves file names against them).
    static QString configPath();
    static QString stepLogPath();
    static QString bugLogPath();
    static QString cdnUrlPath();
    static QString gameCdnUrlPath();
    static QString launcherCdnUrlPath();
    static QString newsUrlPath();
    static QString packageJsonUrlPath();
    static QString versionJsonUrlPath();
    static QString controlUrlPath();

    static QString gameExeName();
    static QString archiveBaseName();
    static QString launcherPackageName(qint64 version);

private:
    QString m_root;
};

} // namespace OrvanePublisher
