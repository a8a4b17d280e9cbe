#pragma once

#include <QByteArray>
#include <QObject>
#include <QStringList>

// A receiver for slot subscriptions; every call is appended to events.
class SlotRecorder : public QObject
{
    Q_OBJECT
public:
    QStringList events;

public slots:
    void onNothing();
    void onText(QString text);
    void onBytes(QByteArray bytes);
    void onProgress(qint64 done, qint64 total);
};
