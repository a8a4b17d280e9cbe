/*
 * Shows Dialogs messages as modal QMessageBox boxes without a parent, and presenter() hands
 * showMessageBox to Dialogs.
 */
#include "ui/MessageBoxPresenter.h"

#include "reporting/Dialogs.h"

#include <QMessageBox>

namespace Orvane {

namespace {

bool showMessageBox(const Dialogs::Message &m)
{
    switch (m.kind) {
    case Dialogs::Kind::Information: QMessageBox::information(nullptr, m.title, m.text, QMessageBox::Ok); return true;
    case Dialogs::Kind::Warning: QMessageBox::warning(nullptr, m.title, m.text, QMessageBox::Ok); return true;
    case Dialogs::Kind::Critical: QMessageBox::critical(nullptr, m.title, m.text, QMessageBox::Ok); return true;
    case Dialogs::Kind::Question:
        // Only a question returns the player's choice, true for Yes. The other kinds return true
        // once their box closes.
        return QMessageBox::question(nullptr, m.title, m.text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    }
    return false;
}

} // namespace

Dialogs::Presenter MessageBoxPresenter::presenter()
{
    return showMessageBox;
}

} // namespace Orvane
