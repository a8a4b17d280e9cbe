#pragma once

#include <QEventLoop>

namespace NetQt {

// Waits in a nested event loop until a reply has finished; used for blocking requests.
class HttpBlocker : public QEventLoop
{
    Q_OBJECT
public:
    HttpBlocker(QObject *reply, bool block);

private:
    void waitFor(QObject *reply);
};

} // namespace NetQt
