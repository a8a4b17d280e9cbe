#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QTextStream>

namespace {

QString updaterLogPath()
{
    const QString dir = QCoreApplication::applicationDirPath();
    const QString name = QStringLiteral("orvaneUpdater.log");
    return QDir(dir).exists() ? dir + QLatin1Char('/') + name : name;
}

// One plain line per message, no time stamp: the updater's log is read by
// support staff next to the launcher's own log.
void updaterLogHandler(QtMsgType, const QMessageLogContext &, const QString &message)
{
    QFile file(updaterLogPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    QTextStream stream(&file);
    stream << message << '\n';
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QFile::remove(updaterLogPath());
    qInstallMessageHandler(updaterLogHandler);
    for (const QString &argument : QCoreApplication::arguments())
        qDebug() << argument;
    // The update itself (download, unpack, restart) is not part of this build yet.
    qDebug() << "update not available in this build";
    return 0;
}
