/*
 * Replaces the message-box presenter for the recorder's lifetime, so shown messages are collected
 * in order and can be counted by exact text.
 */
#include "DialogRecorder.h"

DialogRecorder::DialogRecorder()
{
    // Each message is appended and answered with true at once, so nothing waits for a user.
    Orvane::Dialogs::setPresenter([this](const Orvane::Dialogs::Message &message) {
        m_messages.append(message);
        return true;
    });
}

DialogRecorder::~DialogRecorder()
{
    // The presenter captured `this`, so it must be removed before the recorder goes away.
    Orvane::Dialogs::setPresenter(nullptr);
}

QList<Orvane::Dialogs::Message> DialogRecorder::messages() const
{
    return m_messages;
}

int DialogRecorder::count(const QString &text) const
{
    int n = 0;
    for (const Orvane::Dialogs::Message &message : m_messages) {
        if (message.text == text)
            ++n;
    }
    return n;
}

void DialogRecorder::clear()
{
    m_messages.clear();
}
