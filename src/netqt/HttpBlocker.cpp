#include "netqt/HttpBlocker.h"

#include <QNetworkReply>
#include <QPointer>

namespace NetQt {

HttpBlocker::HttpBlocker(QObject *reply, bool block)
    : QEventLoop(reply)
{
    if (!block || !reply)
        return;
    // A reply that finished before the wait begins never signals again.
    auto *networkReply = qobject_cast<QNetworkReply *>(reply);
    if (networkReply && networkReply->isFinished())
        return;
    waitFor(reply);
}

void HttpBlocker::waitFor(QObject *reply)
{
    QPointer<QObject> guard(reply);
    // While the loop runs it must not be the reply's child: a receiver that took the
    // reply may delete it during the wait, which would delete the loop inside exec().
    setParent(nullptr);
    connect(reply, SIGNAL(finished()), this, SLOT(quit()));
    connect(reply, &QObject::destroyed, this, &QEventLoop::quit);
    exec(QEventLoop::AllEvents);
    if (guard)
        setParent(guard);
    else
        deleteLater();
}

} // namespace NetQt
