#pragma once

#include "installer/GameInstaller.h"

namespace Orvane {

// Puts an installer into a status directly, past the status machine: a test
// that starts from "downloading" or "installed" needs no real download first.
// Production code changes the status only through the installer's events.
struct GameInstallerTestAccess
{
    static void setStatus(GameInstaller &installer, GameStatus status) { installer.storeStatus(status); }
    static void setStatus(GameInstaller *installer, GameStatus status) { installer->storeStatus(status); }
    // An installer held by a smart pointer.
    template<class Owner> static void setStatus(const Owner &installer, GameStatus status)
    {
        installer->storeStatus(status);
    }
};

} // namespace Orvane
