#pragma once

#include "reporting/LauncherTypes.h"

#include <QString>

namespace Orvane {

// What the tray icon says while the window is out of sight: its tooltip, and
// the notice when a piece of work ends. Pure decisions without widgets.
class TrayPresentation
{
public:
    // "Veyrun 启动器 - 正在下载 45%": the status in words, the percentage
    // only where work advances and it is known (0..100; anything else: none).
    static QString toolTip(GameStatus status, int percent);

    struct Notice
    {
        bool show = false;
        bool failed = false; // shown as a warning
        QString title;
        QString text;
    };

    // The status went from `before` to `after`; `update` tells whether the
    // transfer that led here was an update of an installed game.
    static Notice statusChanged(GameStatus before, GameStatus after, bool update);
    // A repair of the installed game's files ended: `found` were damaged or
    // missing, `fixed` of them are restored.
    static Notice repairEnded(int found, int fixed);
};

} // namespace Orvane
