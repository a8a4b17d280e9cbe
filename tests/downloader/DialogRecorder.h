#pragma once

#include "reporting/Dialogs.h"

#include <QList>

// Stands in for the message boxes: records what would have been shown and
// answers at once, so a modal box never blocks a test.
class DialogRecorder
{
public:
    DialogRecorder();
    ~DialogRecorder();

    QList<Orvane::Dialogs::Message> messages() const;
    int count(const QString &text) const;
    void clear();

private:
    QList<Orvane::Dialogs::Message> m_messages;
};
