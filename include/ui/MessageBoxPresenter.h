#pragma once

#include "reporting/Dialogs.h"

namespace Orvane {

// Production presenter of the dialog seam: real, parentless QMessageBox
// dialogs with the exact title and text.
class MessageBoxPresenter
{
public:
    static Dialogs::Presenter presenter();
};

} // namespace Orvane
