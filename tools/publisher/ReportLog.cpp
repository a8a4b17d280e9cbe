#include "ReportLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMutexLocker>

namespace OrvanePublisher {

ReportLog::ReportLog(const QString &path)
    : m_path(QFileInfo(path).absoluteFilePath())
{
}

bool ReportLog::append(const QJsonObject &line)
{
    const QByteArray text = QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
    QMutexLocker lock(&m_mutex);
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // Opened per line: the file may be moved away or truncated by a reader
    // between reports, and every line is on disk once the reply is sent.
    QFile file(m_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    return file.write(text) == text.size();
}

} // namespace OrvanePublisher
