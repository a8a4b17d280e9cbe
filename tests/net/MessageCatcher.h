#pragma once

#include <QStringList>
#include <QtGlobal>

// Records Qt messages while it lives (they are still passed on to the previous handler),
// so that tests can check what the library printed and what it did not.
class MessageCatcher
{
public:
    MessageCatcher();
    ~MessageCatcher();
    MessageCatcher(const MessageCatcher &) = delete;
    MessageCatcher &operator=(const MessageCatcher &) = delete;

    QStringList messages(QtMsgType type) const;

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message);

    QtMessageHandler m_previous;
};
