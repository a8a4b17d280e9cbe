/*
 * Handles a failure in three ways. It always writes the failure to the debug log. When the failure
 * asks to be reported, it goes to the installed sink, or to the configurator's step log when no
 * sink is set. When it carries user text, that text is shown as a message box.
 */
#include "FailureReporter.h"

#include "LauncherConfigurator.h"

#include <QDebug>
#include <QMutex>

namespace Orvane {

namespace {

QMutex &sinkMutex()
{
    static QMutex mutex;
    return mutex;
}

FailureReporter::Sink &sinkSlot()
{
    static FailureReporter::Sink sink;
    return sink;
}

} // namespace

void FailureReporter::setSink(Sink sink)
{
    QMutexLocker lock(&sinkMutex());
    sinkSlot() = std::move(sink);
}

void FailureReporter::report(const Failure &failure)
{
    qWarning().noquote() << "failure: step" << int(failure.step) << "code" << int(failure.code)
                         << failure.message << failure.detail << failure.url;
    if (failure.report) {
        Sink sink;
        {
            QMutexLocker lock(&sinkMutex());
            // The sink is copied under the lock and called after the lock is released, so a sink
            // that calls setSink() does not block on the same mutex.
            sink = sinkSlot();
        }
        if (sink)
            sink(failure);
        else
            LauncherConfigurator::instance()->logErrorStep(failure.step, failure.code, failure.message,
                                                           failure.detail, failure.url);
    }
    if (!failure.userText.isEmpty())
        Dialogs::show(Dialogs::Message{failure.userKind, failure.userTitle, failure.userText});
}

} // namespace Orvane
