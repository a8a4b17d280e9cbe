/*
 * Provides the launcher's per-platform pieces: the executable file name, a native per-user
 * settings store that serves as the configuration mirror, and the auto-start entry. On Windows
 * that entry is a value under the machine-wide Run key; elsewhere it is a .desktop file in the
 * user's autostart folder, located through autoStartEntryPath.
 */
#include "Platform.h"

#include "Constants.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

namespace Orvane {

QString Platform::executableName(const QString &baseName)
{
#ifdef Q_OS_WIN
    return baseName + QStringLiteral(".exe");
#else
    return baseName;
#endif
}

std::unique_ptr<QSettings> Platform::configurationMirror()
{
    // Each call builds a new QSettings owned by the caller.
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       kOrganizationName, kApplicationName);
}

QString Platform::autoStartEntryPath(const QString &name)
{
#ifdef Q_OS_WIN
    Q_UNUSED(name)
    return QString();
#else
    const QString configHome = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // For example, with the config location ~/.config and the name "launcher", the entry is
    // ~/.config/autostart/launcher.desktop.
    return configHome + QStringLiteral("/autostart/") + name + QStringLiteral(".desktop");
#endif
}

void Platform::setAutoStart(const QString &name, const QString &appPath, bool enable)
{
#ifdef Q_OS_WIN
    QSettings run(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"),
                  QSettings::NativeFormat);
    // Disabling stores an empty string under the name instead of removing the value.
    run.setValue(name, enable ? QDir::toNativeSeparators(appPath) : QString());
#else
    const QString path = autoStartEntryPath(name);
    // The autostart folder may not exist yet, and QSaveFile does not create missing parent
    // folders.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    if (enable) {
        QString exec = QDir::toNativeSeparators(appPath);
        // Backslashes are doubled first and quotes escaped after, so the path fits inside the
        // quoted Exec value: a"b becomes a\"b.
        exec.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
        const QString entry = QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=\"%2\"\n"
                                             "X-GNOME-Autostart-enabled=true\n")
                                  .arg(name, exec);
        file.write(entry.toUtf8());
    }
    // With enable false nothing is written, so the commit replaces any earlier entry with an empty
    // file.
    file.commit();
#endif
}

} // namespace Orvane
