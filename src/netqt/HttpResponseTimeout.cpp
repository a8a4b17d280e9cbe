#include "netqt/HttpResponseTimeout.h"

#include <QTimer>

namespace NetQt {

HttpResponseTimeout::HttpResponseTimeout(QObject *response, int timeoutMs)
    : QObject(response)
{
    if (timeoutMs <= 0)
        return;
    // The timer is our child rather than a bare single shot, so that replacing this
    // object (a download's transfer re-arms its time-out) also cancels the old timer.
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, SIGNAL(timeout()), response, SLOT(onTimeout()));
    timer->start(timeoutMs);
}

} // namespace NetQt
