#pragma once

#include "reporting/LauncherTypes.h"

#include <QFile>
#include <QMutex>
#include <QString>

namespace Orvane {

// The few failures that stay on the machine ("orvane.log" in the application's
// data folder). Each run that logs anything starts the file afresh.
class LocalLogger
{
public:
    struct Result
    {
        int code;
        QString text;
    };

    static LocalLogger *instance();

    // The code is accepted for symmetry with the step reports and not written.
    Result log(ErrorCode code, const QString &message, const QString &detail = QString());

    QString filePath() const;

private:
    LocalLogger();
    ~LocalLogger() = default;
    Q_DISABLE_COPY(LocalLogger)

    QString m_path;
    QFile m_file;
    QMutex m_mutex;
};

} // namespace Orvane
