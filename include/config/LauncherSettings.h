#pragma once

#include <QObject>
#include <QString>

namespace Orvane {

class LauncherConfigurator;

// The user's choices from the settings window, kept in the configuration.
// Each choice announces itself once its new value is stored, and only when it
// really changed, whoever changed it (the settings page, another part of the
// launcher, a load of the configuration): the settings page binds to these
// properties, and the parts of the launcher that apply a choice connect to
// its signal.
class LauncherSettings : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool autoStart READ autoStart WRITE setAutoStart NOTIFY autoStartChanged)
    Q_PROPERTY(bool showLauncherOnGameExit READ showLauncherOnGameExit WRITE setShowLauncherOnGameExit NOTIFY
                   showLauncherOnGameExitChanged)
    Q_PROPERTY(bool closeToTray READ closeToTray WRITE setCloseToTray NOTIFY closeToTrayChanged)
    Q_PROPERTY(int downloadSpeedLimitKb READ downloadSpeedLimitKb WRITE setDownloadSpeedLimitKb NOTIFY
                   downloadSpeedLimitKbChanged)
    // Changed by the move of the installation, never by a bare write.
    Q_PROPERTY(QString installDir READ installDir NOTIFY installDirChanged)

public:
    static const QString kAutoStartKey; // "autoStart": "1"/"0"
    static const QString kShowLauncherOnGameExitKey; // "showLauncherOnGameExit"
    static const QString kCloseToTrayKey; // "closeToTray"
    static const QString kDownloadSpeedLimitKey; // "downloadSpeedLimit", KB/s, 0 = unlimited

    // The choices of the launcher's configuration (LauncherConfigurator::instance()).
    static LauncherSettings *instance();

    bool autoStart() const;
    // Stores the choice and registers or unregisters the launcher with the
    // system's start at login.
    void setAutoStart(bool enable);

    bool showLauncherOnGameExit() const; // default true
    void setShowLauncherOnGameExit(bool show);

    bool closeToTray() const; // default false: the close button quits
    void setCloseToTray(bool toTray);

    int downloadSpeedLimitKb() const;
    void setDownloadSpeedLimitKb(int kilobytesPerSecond);
    // The limit for the downloader: bytes per second, 0 = unlimited.
    qint64 downloadSpeedLimitBytes() const;

    QString installDir() const;

signals:
    void autoStartChanged(bool enabled);
    void showLauncherOnGameExitChanged(bool show);
    void closeToTrayChanged(bool toTray);
    void downloadSpeedLimitKbChanged(int kilobytesPerSecond);
    // The same change in the downloader's unit, right after it.
    void downloadSpeedLimitChanged(qint64 bytesPerSecond);
    void installDirChanged(const QString &dir);

private:
    explicit LauncherSettings(LauncherConfigurator *store);
    // The one conversion of the limit from the page's unit to the downloader's.
    static qint64 bytesPerSecond(int kilobytesPerSecond);
    void onStoreChanged(const QString &key);

    LauncherConfigurator *m_store;
    // What was announced last: a stored text that means the same ("" and
    // "0" of a flag that defaults to off) is no change.
    bool m_autoStart = false;
    bool m_showLauncherOnGameExit = true;
    bool m_closeToTray = false;
    int m_speedLimitKb = 0;
    QString m_installDir;
};

} // namespace Orvane
