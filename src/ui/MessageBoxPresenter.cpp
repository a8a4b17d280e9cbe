#include "MessageBoxPresenter.h"

#include "Dialogs.h"

#include <QFile>
#include <QMessageBox>
#include <QTextStream>

namespace Orvane {

namespace {

bool showMessageBox(const Dialogs::Message &m)
{
    switch (m.kind) {
    case Dialogs::Kind::Information:
        QMessageBox::information(nullptr, m.title, m.text, QMessageBox::Ok);
        return true;
    case Dialogs::Kind::Warning:
        QMessageBox::warning(nullptr, m.title, m.text, QMessageBox::Ok);
        return true;
    case Dialogs::Kind::Critical:
        QMessageBox::critical(nullptr, m.title, m.text, QMessageBox::Ok);
        return true;
    case Dialogs::Kind::Question:
        return QMessageBox::question(nullptr, m.title, m.text, QMessageBox::Yes | QMessageBox::No)
               == QMessageBox::Yes;
    }
    return false;
}

const char *kindName(Dialogs::Kind kind)
{
    switch (kind) {
    case Dialogs::Kind::Information:
        return "information";
    case Dialogs::Kind::Warning:
        return "warning";
    case Dialogs::Kind::Critical:
        return "critical";
    case Dialogs::Kind::Question:
        return "question";
    }
    return "";
}

} // namespace

void MessageBoxPresenter::install()
{
    // Test hook for whole-program tests: with ORVANE_DIALOG_LOG set, boxes are
    // appended to that file ("kind<TAB>title<TAB>text") and answered at once
    // (questions with "No") instead of waiting for a user who is not there.
    const QString recordPath = qEnvironmentVariable("ORVANE_DIALOG_LOG");
    if (!recordPath.isEmpty()) {
        Dialogs::setPresenter([recordPath](const Dialogs::Message &m) {
            QFile file(recordPath);
            if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
                QTextStream stream(&file);
                stream.setCodec("UTF-8");
                stream << kindName(m.kind) << '\t' << m.title << '\t' << m.text << '\n';
            }
            return false;
        });
        return;
    }
    Dialogs::setPresenter(showMessageBox);
}

} // namespace Orvane
