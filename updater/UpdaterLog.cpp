#include "UpdaterLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

namespace {

// Opened and closed for each line: a line written just before the updater ends
// the process is on disk, and the file is never held open against the launcher.
void writeLine(QtMsgType, const QMessageLogContext &, const QString &message)
{
    QFile file(UpdaterLog::path());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    QTextStream stream(&file);
    stream << message << '\n';
}

} // namespace

QString UpdaterLog::path()
{
    const QString dir = QCoreApplication::applicationDirPath();
    const QString name = QStringLiteral("orvaneUpdater.log");
    return QDir(dir).exists() ? dir + QLatin1Char('/') + name : name;
}

void UpdaterLog::install()
{
    QFile::remove(path());
    qInstallMessageHandler(writeLine);
}
