#pragma once

#include <QObject>

namespace NetQt {

// Arms the time-out of one response: a single-shot timer that calls the response's
// onTimeout and dies with it.
class HttpResponseTimeout : public QObject
{
    Q_OBJECT
public:
    HttpResponseTimeout(QObject *response, int timeoutMs);
};

} // namespace NetQt
