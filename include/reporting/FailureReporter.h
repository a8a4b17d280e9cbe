#pragma once

#include "reporting/Failure.h"

#include <functional>

namespace Orvane {

// The single road from a Failure to the outside world: the failure report to
// the publisher's logging service (through the configuration's step logger)
// and the user's message box (through Dialogs). Tests observe both through
// the logging service they run and the Dialogs presenter they install.
class FailureReporter
{
public:
    static void report(const Failure &failure);

    // Where reports go; the launcher leaves the default (the configuration's
    // logErrorStep). Programs without a configuration (the updater) or tests
    // may route them elsewhere.
    using Sink = std::function<void(const Failure &)>;
    static void setSink(Sink sink);
};

} // namespace Orvane
