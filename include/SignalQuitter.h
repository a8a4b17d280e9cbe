#pragma once

namespace Orvane {

// Turns SIGINT and SIGTERM into a normal end of the event loop, so a launcher
// stopped from a terminal or a service manager still releases its
// single-instance token and finishes its saves. No effect on Windows.
class SignalQuitter
{
public:
    static void install();
};

} // namespace Orvane
