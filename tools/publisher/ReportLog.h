#pragma once

#include <QJsonObject>
#include <QMutex>
#include <QString>

namespace OrvanePublisher {

// The logging service's store: one JSON line per accepted report, appended to
// a file that tests and people can read (or follow with "tail -f"). Reports
// arrive on several server threads at once; one mutex keeps lines whole.
class ReportLog
{
public:
    explicit ReportLog(const QString &path);

    QString path() const { return m_path; }
    bool append(const QJsonObject &line);

private:
    QString m_path;
    QMutex m_mutex;
};

} // namespace OrvanePublisher
