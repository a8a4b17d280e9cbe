#include "reporting/FailureReporter.h"

#include "platform/ReplaceableHook.h"
#include "reporting/LaunchStepLogger.h"

#include <QDebug>

namespace Orvane {

namespace {

ReplaceableHook<FailureReporter::Sink> &sinkHook()
{
    static ReplaceableHook<FailureReporter::Sink> hook;
    return hook;
}

} // namespace

LaunchStepLogger &FailureReporter::stepLogger()
{
    // Never destroyed, like the configuration that names it: its HTTP client
    // must not be torn down after the application object is gone.
    static LaunchStepLogger *logger = new LaunchStepLogger;
    return *logger;
}

void FailureReporter::setSink(Sink sink)
{
    sinkHook().set(std::move(sink));
}

void FailureReporter::report(const Failure &failure)
{
    qWarning().noquote() << "failure: step" << int(failure.step) << "code" << int(failure.code) << failure.message
                         << failure.detail << failure.url;
    if (failure.report) {
        const Sink sink = sinkHook().get();
        if (sink)
            sink(failure);
        else
            stepLogger().logErrorStep(failure.step, failure.code, failure.message, failure.detail, failure.url);
    }
    if (!failure.userText.isEmpty())
        Dialogs::show(Dialogs::Message{failure.userKind, failure.userTitle, failure.userText});
}

} // namespace Orvane
