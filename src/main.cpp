/*
 * Hands control to LauncherMain::run with the message-box presenter.
 */
#include "ui/LauncherMain.h"
#include "ui/MessageBoxPresenter.h"

int main(int argc, char *argv[])
{
    return Orvane::LauncherMain::run(argc, argv, {Orvane::MessageBoxPresenter::presenter(), {}});
}
