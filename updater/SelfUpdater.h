#pragma once

#include "PackageDownload.h"
#include "archive/SevenZipExtractor.h"
#include "netqt/HttpClient.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>

class QLockFile;
class QProgressBar;

// The updater's window and the update itself: version document, package download
// (resumed), checksum, unpack, copy over the launcher's folder, restart of the
// launcher. Every way out restarts the launcher: with the new version after a
// complete update, with "-1" after anything else, and the launcher's folder is
// then as it was.
class SelfUpdater : public QWidget
{
    Q_OBJECT
public:
    // The version document is a few hundred bytes. A server that accepts the
    // connection and never answers must not keep the player without a launcher
    // for hours (four attempts of a 50-minute deadline): each attempt gets 15 s,
    // then the launcher is restarted as it was.
    static constexpr int kVersionRequestTimeoutMs = 15000;
    // A launcher package is a few dozen MiB; a declared size above this is a
    // hostile or broken document, not a package.
    static constexpr qint64 kMaxPackageSize = qint64(1) << 30;
    // The updater's own folder in the launcher's folder: the package is
    // downloaded there and nowhere else, and stays there to be continued or reused.
    static const char *const DownloadFolder;

    // The updater's waits for a server. The program uses these values; a test
    // build of it shortens them to go through silent servers quickly.
    struct Timeouts
    {
        int versionRequestMs = kVersionRequestTimeoutMs;
        int packageIdleMs = PackageDownload::kIdleTimeoutMs;
    };

    // The program name and exactly four arguments: new launcher version, launcher
    // CDN base URL, launcher folder, launcher program. Any other count takes nothing.
    explicit SelfUpdater(const QStringList &arguments, QWidget *parent = nullptr);
    SelfUpdater(const QStringList &arguments, const Timeouts &timeouts, QWidget *parent = nullptr);
    ~SelfUpdater() override;

    // Blocks until the version document is handled; the package download is
    // running (or the launcher restarted) when it returns.
    void requestVersionInfo();
    // The launcher has been restarted: the process has nothing left to do.
    bool isDone() const;

signals:
    void downloadZip(QString url);
    void unpackZip(QString filePath);

private slots:
    void onDownloadZip(QString url);
    void onUnpackZip(QString filePath);

private:
    void buildWindow();
    void onVersionInfo(const QByteArray &data);
    void onDownloadProgress(qint64 received, qint64 total);
    void onUnpackFinished();
    bool preparePackagePath();
    bool isPackageIntact(const QString &path) const;
    QString launcherProgram() const;
    // The one way a failure ends: its log line, then the launcher with "-1".
    void fail(const QString &what, const QString &detail = QString());
    void restartLauncher(const QString &argument);

    QProgressBar *m_progressBar = nullptr;
    NetQt::HttpClient m_client;
    int m_versionRequestTimeoutMs = kVersionRequestTimeoutMs;
    QString m_newVersion;
    QString m_cdnUrl;
    QString m_launcherDir;
    QString m_launcherExe;
    QString m_packageName;
    // The last segment of m_packageName: the package's file in the updater's folder.
    QString m_packageFileName;
    QString m_packageMd5;
    qint64 m_packageSize = 0;
    QString m_downloadDir;
    QString m_packagePath;
    // Held from the first change of the launcher's folder to the restart: the
    // launcher never undoes an update under the feet of a running updater.
    std::unique_ptr<QLockFile> m_lock;
    PackageDownload *m_download = nullptr;

    Orvane::SevenZipExtractor m_extractor;
    std::unique_ptr<QTemporaryDir> m_unpackDir;
    QString m_unpackingPackage;
    bool m_done = false;
};
