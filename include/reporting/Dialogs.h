#pragma once

#include <QString>
#include <functional>

namespace Orvane {

// The one place through which every user-facing message box passes. The core
// library has no widgets: the UI installs a presenter that shows a real
// QMessageBox, tests install one that records, and a program without a
// presenter (the command-line tools) gets the text in its log instead of a box.
class Dialogs
{
public:
    enum class Kind { Information, Warning, Critical, Question };

    struct Message
    {
        Kind kind;
        QString title;
        QString text;
    };

    // Returns true when the user answered "Yes" to a question; other kinds
    // return true once acknowledged.
    using Presenter = std::function<bool(const Message &)>;

    static void setPresenter(Presenter presenter);
    static bool hasPresenter();

    static void information(const QString &title, const QString &text);
    static void warning(const QString &title, const QString &text);
    static void critical(const QString &title, const QString &text);
    static bool question(const QString &title, const QString &text);

    // Shows the box on the GUI thread. Called from another thread it posts the
    // box there and returns false at once: a worker must never own a modal box.
    static bool show(const Message &message);
};

} // namespace Orvane
