#pragma once

namespace Orvane {

// Production presenter of the dialog seam: real, parentless QMessageBox
// dialogs with the exact title and text.
class MessageBoxPresenter
{
public:
    static void install();
};

} // namespace Orvane
