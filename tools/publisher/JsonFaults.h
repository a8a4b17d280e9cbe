#pragma once

#include <QJsonObject>
#include <QString>

namespace OrvanePublisher {

// Changes to a JSON reply that turn it into one of the faulty replies a tester
// asks for.
class JsonFaults
{
public:
    // Removes the member `key` at every depth; true if there was one.
    static bool removeKey(QJsonObject *object, const QString &key);
    // Gives the first archive volume (the first sub-package whose unpack type
    // is not "None") of every package a wrong MD5; true if one was changed.
    static bool spoilArchiveMd5(QJsonObject *manifest);

private:
    static bool removeKeyIn(QJsonValue *value, const QString &key);
    static QString wrongMd5(const QString &md5);
};

} // namespace OrvanePublisher
