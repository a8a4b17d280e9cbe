/*
 * Keeps a process-wide text log in the application data folder. Any previous file is deleted when
 * the single instance is created. Timestamped lines are appended under a mutex, and the file is
 * opened lazily on the first write.
 */
#include "reporting/LocalLogger.h"

#include "platform/Constants.h"

#include <QDateTime>
#include <QDir>
#include <QStandardPaths>
#include <QTextStream>

namespace Orvane {

LocalLogger *LocalLogger::instance()
{
    // Never destroyed: failures may still be logged while statics are torn down.
    static LocalLogger *logger = new LocalLogger;
    return logger;
}

LocalLogger::LocalLogger()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(folder);
    m_path = QDir(folder).absoluteFilePath(kLocalLogName);
    if (QFile::exists(m_path))
        QFile::remove(m_path);
    m_file.setFileName(m_path);
}

QString LocalLogger::filePath() const
{
    return m_path;
}

// The code is ignored; message and detail are joined by " : " only when detail is non-empty.
LocalLogger::Result LocalLogger::log(ErrorCode code, const QString &message, const QString &detail)
{
    Q_UNUSED(code)
    const QString line = detail.isEmpty() ? message : message + QStringLiteral(" : ") + detail;
    QMutexLocker lock(&m_mutex);
    if (!m_file.isOpen())
        m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
    if (m_file.isOpen()) {
        QTextStream stream(&m_file);
        stream << QDateTime::currentDateTime().toString(QStringLiteral("[yyyy-MM-dd hh:mm:ss] ")) << line << '\n';
        stream.flush();
    }
    // Success is returned even when the file could not be opened and nothing was written.
    return {Success, QStringLiteral("Success")};
}

} // namespace Orvane
