#include "ui/MessageBoxPresenter.h"
#include "ui/LauncherMain.h"

int main(int argc, char *argv[])
{
    return Orvane::LauncherMain::run(argc, argv, {Orvane::MessageBoxPresenter::presenter(), {}});
}
