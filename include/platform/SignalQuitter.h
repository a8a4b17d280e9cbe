#pragma once

namespace Orvane {

// Turns SIGINT and SIGTERM into a normal end of the event loop, so a launcher
// stopped from a terminal or a service manager still releases its
// single-instance token and finishes its saves. No effect on Windows.
class SignalQuitter
{
public:
    static void install();
    // A signal arrived. Start-up checks run before the event loop (in nested
    // loops that the quit ends early); main() asks this before it enters the
    // event loop, which a quit requested earlier would not end.
    static bool quitRequested();
};

} // namespace Orvane
