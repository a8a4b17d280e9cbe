/*
 * Keeps every Qt message in a file-level list while a MessageCatcher lives, with handle installed
 * as the handler and each message forwarded to the handler installed before it; messages filters
 * that list by type.
 */
#include "MessageCatcher.h"

#include <QList>
#include <QPair>

namespace {

QList<QPair<QtMsgType, QString>> g_messages;
QtMessageHandler g_previous = nullptr;

} // namespace

MessageCatcher::MessageCatcher()
{
    // Construction empties the list, so a catcher sees only messages from its own lifetime.
    g_messages.clear();
    m_previous = qInstallMessageHandler(&MessageCatcher::handle);
    g_previous = m_previous;
}

MessageCatcher::~MessageCatcher()
{
    qInstallMessageHandler(m_previous);
    g_previous = nullptr;
}

QStringList MessageCatcher::messages(QtMsgType type) const
{
    QStringList result;
    for (const auto &message : g_messages) {
        if (message.first == type)
            result << message.second;
    }
    return result;
}

void MessageCatcher::handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    g_messages.append(qMakePair(type, message));
    if (g_previous)
        g_previous(type, context, message);
}
