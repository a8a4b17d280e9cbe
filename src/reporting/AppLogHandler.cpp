/*
 * Writes each Qt log message as one timestamped, level-tagged line appended to the application log
 * next to the executable. It falls back to a relative path when there is no usable application
 * directory. The line is formatted outside the lock. The file is then opened, written and closed
 * for each message under one process-wide mutex.
 */
#include "reporting/AppLogHandler.h"

#include "platform/Constants.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QTextStream>

namespace Orvane {

namespace {

// Each level has its own tag. The four placeholders are the time, a slot that is always filled
// empty, the category and the message.
QString patternFor(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return QStringLiteral("[%1][Debug]%2 %3 %4");
    case QtWarningMsg: return QStringLiteral("[%1][Warning]%2 %3 %4");
    case QtCriticalMsg: return QStringLiteral("[%1][Critical]%2 %3 %4");
    case QtFatalMsg: return QStringLiteral("[%1][Fatal]%2 %3 %4");
    case QtInfoMsg: return QStringLiteral("[%1][Info]%2 %3 %4");
    }
    // A type outside the listed ones gets an empty pattern, and formatAppLogLine then returns an
    // empty line.
    return QString();
}

// Lines from the writer thread, the save thread and the GUI thread must not
// interleave inside one line.
QMutex &logFileMutex()
{
    static QMutex mutex;
    return mutex;
}

} // namespace

QString formatAppLogLine(QtMsgType type, const QString &category, const QString &message, const QString &timeText)
{
    const QString pattern = patternFor(type);
    if (pattern.isEmpty())
        return QString();
    // Qt's "default" category is left out, so ordinary messages show no category.
    const QString shownCategory = category == QLatin1String("default") ? QString() : category;
    return pattern.arg(timeText, QString(), shownCategory, message);
}

QString appLogFilePath()
{
    // Before a QCoreApplication exists there is no application directory, so the bare file name is
    // used.
    const QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    if (!dir.isEmpty() && QDir(dir).exists())
        return dir + QLatin1Char('/') + kApplicationLogName;
    return kApplicationLogName;
}

void appLogHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QString timeText = QDateTime::currentDateTime().toString(QStringLiteral("yy-MM-dd hh:mm:ss.zzz"));
    const QString category = context.category ? QString::fromLatin1(context.category) : QString();
    const QString line = formatAppLogLine(type, category, message, timeText);

    QMutexLocker lock(&logFileMutex());
    QFile file(appLogFilePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    QTextStream stream(&file);
    stream << line << '\n';
    stream.flush();
    file.close();
}

} // namespace Orvane
