#pragma once

#include <QString>
#include <QStringList>

// Records every message of Qt's debug output while it exists, so that tests
// can check the engine's log lines. Set ORVANE_TEST_ECHO=1 to see them too.
class LogRecorder
{
public:
    LogRecorder();
    ~LogRecorder();

    QStringList lines() const;
    int count(const QString &fragment) const;
    bool contains(const QString &fragment) const;
    void clear();
};
