/*
 * Registers or unregisters a program to start at login. On Windows it writes the program path, or
 * an empty value to turn it off, under the machine-wide Run key. Elsewhere it writes a desktop
 * entry file in the user's autostart folder through AtomicFileWriter, and an empty file when
 * turning it off. desktopExecValue escapes the path for the Exec line in two layers: first the
 * command-line quoting, then the file format's string escapes.
 */
#include "platform/Autostart.h"

#include "platform/AtomicFileWriter.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace Orvane {

QString Autostart::entryPath(const QString &name)
{
#ifdef Q_OS_WIN
    Q_UNUSED(name)
    return QString();
#else
    const QString configHome = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return configHome + QStringLiteral("/autostart/") + name + QStringLiteral(".desktop");
#endif
}

void Autostart::set(const QString &name, const QString &appPath, bool enable)
{
#ifdef Q_OS_WIN
    QSettings run(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"),
                  QSettings::NativeFormat);
    run.setValue(name, enable ? QDir::toNativeSeparators(appPath) : QString());
#else
    const QString path = entryPath(name);
    // Creates the autostart folder if needed; a failure here is not checked and shows up later as
    // a write error.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QString entry;
    if (enable) {
        entry = QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\n"
                               "X-GNOME-Autostart-enabled=true\n")
                    .arg(name, desktopExecValue(QDir::toNativeSeparators(appPath)));
    }
    QString error;
    if (!AtomicFileWriter::write(path, entry.toUtf8(), &error))
        qWarning().noquote() << "autostart entry not written:" << error;
#endif
}

QString Autostart::desktopExecValue(const QString &program)
{
    // Quoting level: inside double quotes these four need a backslash.
    QString quoted;
    for (const QChar c : program) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    // Field codes: a literal percent sign is written twice.
    quoted.replace(QLatin1Char('%'), QLatin1String("%%"));
    quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    // String level of the file format, undone by readers before the quoting.
    QString value;
    for (const QChar c : quoted) {
        // Backslashes added by the quoting are doubled again here, so the example above is written
        // as "/opt/a b\\$c".
        if (c == QLatin1Char('\\'))
            value += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n'))
            value += QLatin1String("\\n");
        else if (c == QLatin1Char('\t'))
            value += QLatin1String("\\t");
        else if (c == QLatin1Char('\r'))
            value += QLatin1String("\\r");
        else
            value += c;
    }
    return value;
}

} // namespace Orvane
