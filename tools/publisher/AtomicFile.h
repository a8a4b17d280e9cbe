#pragma once

#include <QByteArray>
#include <QString>

namespace OrvanePublisher {

// Writes a whole file through a temporary file and a rename: a service or a
// script reading it meanwhile sees the old or the new content, never half.
class AtomicFile
{
public:
    static bool write(const QString &path, const QByteArray &bytes);
};

} // namespace OrvanePublisher
