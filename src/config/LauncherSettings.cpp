/*
 * Presents the launcher's preferences, stored as strings in the LauncherConfigurator, as flags, a
 * speed limit in kilobytes or bytes per second, and an install directory. The constructor fills a
 * cache of the current values from the store and subscribes to its valueChanged signal. Setters
 * only write to the store. onStoreChanged rereads the changed key and emits the matching signal
 * only when the new value differs from the cache, so rewriting an unchanged value stays silent.
 */
#include "config/LauncherSettings.h"

#include "config/LauncherConfigurator.h"
#include "platform/Constants.h"
#include "platform/Utils.h"

#include <QCoreApplication>

namespace Orvane {

const QString LauncherSettings::kAutoStartKey = QStringLiteral("autoStart");
const QString LauncherSettings::kShowLauncherOnGameExitKey = QStringLiteral("showLauncherOnGameExit");
const QString LauncherSettings::kCloseToTrayKey = QStringLiteral("closeToTray");
const QString LauncherSettings::kDownloadSpeedLimitKey = QStringLiteral("downloadSpeedLimit");

namespace {

// An empty or missing value gives the fallback. Any other text except "0" counts as on, so "yes"
// reads as true.
bool flag(const LauncherConfigurator *store, const QString &key, bool fallback)
{
    const QString text = store->value(key);
    return text.isEmpty() ? fallback : text != QLatin1String("0");
}

void setFlag(LauncherConfigurator *store, const QString &key, bool on)
{
    store->setValue(key, on ? QStringLiteral("1") : QStringLiteral("0"));
}

} // namespace

LauncherSettings *LauncherSettings::instance()
{
    // Never destroyed, like the configuration it reads.
    static LauncherSettings *settings = new LauncherSettings(LauncherConfigurator::instance());
    return settings;
}

// Each cached value comes from the getters, so it already includes the defaults and the clamping
// they apply.
LauncherSettings::LauncherSettings(LauncherConfigurator *store)
    : m_store(store)
    , m_autoStart(autoStart())
    , m_showLauncherOnGameExit(showLauncherOnGameExit())
    , m_closeToTray(closeToTray())
    , m_speedLimitKb(downloadSpeedLimitKb())
    , m_installDir(installDir())
{
    // The store announces after it has taken the value: whoever reacts
    // reads the new one.
    connect(m_store, &LauncherConfigurator::valueChanged, this, &LauncherSettings::onStoreChanged);
}

void LauncherSettings::onStoreChanged(const QString &key)
{
    if (key == kAutoStartKey) {
        const bool now = autoStart();
        if (now != m_autoStart)
            emit autoStartChanged(m_autoStart = now);
    } else if (key == kShowLauncherOnGameExitKey) {
        const bool now = showLauncherOnGameExit();
        if (now != m_showLauncherOnGameExit)
            emit showLauncherOnGameExitChanged(m_showLauncherOnGameExit = now);
    } else if (key == kCloseToTrayKey) {
        const bool now = closeToTray();
        if (now != m_closeToTray)
            emit closeToTrayChanged(m_closeToTray = now);
    } else if (key == kDownloadSpeedLimitKey) {
        const int now = downloadSpeedLimitKb();
        if (now != m_speedLimitKb) {
            // Both signals fire from one change. For example, 512 kB/s emits 512, then 524288.
            emit downloadSpeedLimitKbChanged(m_speedLimitKb = now);
            emit downloadSpeedLimitChanged(bytesPerSecond(now));
        }
    } else if (key == kGameInstallDirKey) {
        const QString now = installDir();
        if (now != m_installDir)
            emit installDirChanged(m_installDir = now);
    }
}

bool LauncherSettings::autoStart() const
{
    return flag(m_store, kAutoStartKey, false);
}

void LauncherSettings::setAutoStart(bool enable)
{
    // No signal is emitted here; it arrives through onStoreChanged once the store announces the
    // write.
    setFlag(m_store, kAutoStartKey, enable);
    // Also when unchanged: a login entry removed by hand comes back with the
    // choice made again.
    Utils::SetAutoStart(QCoreApplication::applicationFilePath(), enable);
}

bool LauncherSettings::showLauncherOnGameExit() const
{
    return flag(m_store, kShowLauncherOnGameExitKey, true);
}

void LauncherSettings::setShowLauncherOnGameExit(bool show)
{
    setFlag(m_store, kShowLauncherOnGameExitKey, show);
}

bool LauncherSettings::closeToTray() const
{
    return flag(m_store, kCloseToTrayKey, false);
}

void LauncherSettings::setCloseToTray(bool toTray)
{
    setFlag(m_store, kCloseToTrayKey, toTray);
}

int LauncherSettings::downloadSpeedLimitKb() const
{
    // Non-numeric text converts to 0, and negative numbers are clamped to 0.
    return qMax(0, m_store->value(kDownloadSpeedLimitKey).toInt());
}

void LauncherSettings::setDownloadSpeedLimitKb(int kilobytesPerSecond)
{
    m_store->setValue(kDownloadSpeedLimitKey, QString::number(qMax(0, kilobytesPerSecond)));
}

qint64 LauncherSettings::downloadSpeedLimitBytes() const
{
    return bytesPerSecond(downloadSpeedLimitKb());
}

qint64 LauncherSettings::bytesPerSecond(int kilobytesPerSecond)
{
    // The value is widened before multiplying, so 3,000,000 kB/s gives 3,072,000,000 instead of
    // overflowing an int.
    return qint64(qMax(0, kilobytesPerSecond)) * 1024;
}

QString LauncherSettings::installDir() const
{
    // There is no setter here; changes arrive through the store and are reported by
    // onStoreChanged.
    return m_store->value(kGameInstallDirKey);
}

} // namespace Orvane
