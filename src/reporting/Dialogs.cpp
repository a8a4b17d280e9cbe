/*
 * Routes user-facing messages to a replaceable presenter, and falls back to a logged warning when
 * none is set. show presents at once on the GUI thread, or when there is no application object.
 * Otherwise it queues the presentation onto the application's thread and returns false, so only a
 * direct call can report a question's answer.
 */
#include "reporting/Dialogs.h"

#include "platform/ReplaceableHook.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThread>

namespace Orvane {

namespace {

ReplaceableHook<Dialogs::Presenter> &presenterHook()
{
    static ReplaceableHook<Dialogs::Presenter> hook;
    return hook;
}

Dialogs::Presenter currentPresenter()
{
    return presenterHook().get();
}

bool onGuiThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    // With no application object, every thread counts as the GUI thread.
    return app == nullptr || QThread::currentThread() == app->thread();
}

bool present(const Dialogs::Message &message)
{
    const Dialogs::Presenter presenter = currentPresenter();
    if (!presenter) {
        qWarning().noquote() << "[" + message.title + "]" << message.text;
        return false;
    }
    return presenter(message);
}

} // namespace

void Dialogs::setPresenter(Presenter presenter)
{
    presenterHook().set(std::move(presenter));
}

bool Dialogs::hasPresenter()
{
    return static_cast<bool>(currentPresenter());
}

bool Dialogs::show(const Message &message)
{
    if (onGuiThread())
        return present(message);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [message] { present(message); }, Qt::QueuedConnection);
    // The queued result is discarded, so off the GUI thread question always answers false.
    return false;
}

void Dialogs::information(const QString &title, const QString &text)
{
    show({Kind::Information, title, text});
}

void Dialogs::warning(const QString &title, const QString &text)
{
    show({Kind::Warning, title, text});
}

void Dialogs::critical(const QString &title, const QString &text)
{
    show({Kind::Critical, title, text});
}

bool Dialogs::question(const QString &title, const QString &text)
{
    return show({Kind::Question, title, text});
}

} // namespace Orvane
