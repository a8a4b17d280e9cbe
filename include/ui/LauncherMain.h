#pragma once

#include "reporting/Dialogs.h"

#include <functional>

namespace Orvane {

class GameInstaller;
class LauncherSettings;
class OrvaneLauncher;

// The launcher's whole run: the application, the single-instance token, the
// log, the configuration, the window, the three start-up checks and the event
// loop. The shipped program runs it with real message boxes; a test program
// runs the same code with a presenter that records them and can drive the
// window once it is shown.
class LauncherMain
{
public:
    struct Options
    {
        // How message boxes reach the user; installed right after the
        // application exists, before the single-instance check can warn.
        Dialogs::Presenter presenter;
        // Called once the window is shown, before the start-up checks run.
        std::function<void(OrvaneLauncher *window)> windowShown;
    };

    // Returns the process's exit code.
    static int run(int argc, char *argv[], const Options &options);

    // The choices that act on the installation: the stored speed limit at
    // once, and every later change of it (settings window, a load of the
    // configuration) as soon as it is stored, also in the middle of a
    // download or a repair.
    static void applySettings(LauncherSettings *settings, GameInstaller *installer);
};

} // namespace Orvane
