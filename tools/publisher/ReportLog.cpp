#include "ReportLog.h"

#include <QDebug>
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
    // Unbuffered, so the write that meets a full disk is the one that fails.
    QFile file(m_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return false;
    const qint64 previousSize = file.size();
    if (file.write(text) == text.size() && file.flush())
        return true;
    // Part of a line would spoil the next one as well: cut the file back to
    // the last whole line, and the report is refused.
    qWarning().noquote() << "report not stored:"
                         << (file.error() == QFileDevice::NoError ? QStringLiteral("short write") : file.errorString());
    file.resize(previousSize);
    return false;
}

} // namespace OrvanePublisher
