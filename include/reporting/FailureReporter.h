#pragma once

#include "reporting/Failure.h"

#include <functional>

namespace Orvane {

class LaunchStepLogger;

// The single road from a Failure to the outside world: the failure report to
// the publisher's logging service (through the launcher's step logger, which
// lives here) and the user's message box (through Dialogs). Tests observe both
// through the logging service they run and the Dialogs presenter they install.
class FailureReporter
{
public:
    static void report(const Failure &failure);

    // Where reports go; the launcher leaves the default (stepLogger()'s
    // logErrorStep). Programs without a configuration (the updater) or tests
    // may route them elsewhere.
    using Sink = std::function<void(const Failure &)>;
    static void setSink(Sink sink);

    // The launcher's one step logger (GUI thread): the failure reports of the
    // default sink and the progress of each start go through it. Until the
    // configuration is loaded and names the installation, it reports without
    // an identity to the production service.
    static LaunchStepLogger &stepLogger();
};

} // namespace Orvane
