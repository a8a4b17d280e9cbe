#include "config/LauncherSettings.h"

#include "config/LauncherConfigurator.h"
#include "platform/Utils.h"

#include <QCoreApplication>

namespace Orvane {

const QString LauncherSettings::kAutoStartKey = QStringLiteral("autoStart");
const QString LauncherSettings::kShowLauncherOnGameExitKey = QStringLiteral("showLauncherOnGameExit");
const QString LauncherSettings::kCloseToTrayKey = QStringLiteral("closeToTray");
const QString LauncherSettings::kDownloadSpeedLimitKey = QStringLiteral("downloadSpeedLimit");

namespace {
bool flag(const QString &key, bool fallback)
{
    const QString text = LauncherConfigurator::instance()->value(key);
    return text.isEmpty() ? fallback : text != QLatin1String("0");
}
void setFlag(const QString &key, bool on)
{
    LauncherConfigurator::instance()->setValue(key, on ? QStringLiteral("1") : QStringLiteral("0"));
}
} // namespace

bool LauncherSettings::autoStart()
{
    return flag(kAutoStartKey, false);
}

void LauncherSettings::setAutoStart(bool enable)
{
    setFlag(kAutoStartKey, enable);
    Utils::SetAutoStart(QCoreApplication::applicationFilePath(), enable);
}

bool LauncherSettings::showLauncherOnGameExit()
{
    return flag(kShowLauncherOnGameExitKey, true);
}

void LauncherSettings::setShowLauncherOnGameExit(bool show)
{
    setFlag(kShowLauncherOnGameExitKey, show);
}

bool LauncherSettings::closeToTray()
{
    return flag(kCloseToTrayKey, false);
}

void LauncherSettings::setCloseToTray(bool toTray)
{
    setFlag(kCloseToTrayKey, toTray);
}

int LauncherSettings::downloadSpeedLimitKb()
{
    return qMax(0, LauncherConfigurator::instance()->value(kDownloadSpeedLimitKey).toInt());
}

void LauncherSettings::setDownloadSpeedLimitKb(int kilobytesPerSecond)
{
    LauncherConfigurator::instance()->setValue(kDownloadSpeedLimitKey, QString::number(qMax(0, kilobytesPerSecond)));
}

qint64 LauncherSettings::downloadSpeedLimitBytes()
{
    return qint64(downloadSpeedLimitKb()) * 1024;
}

} // namespace Orvane
