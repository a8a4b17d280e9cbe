/*
 * Saves through QSaveFile; false if opening, a short write or commit fails.
 */
#include "AtomicFile.h"

#include <QSaveFile>

namespace OrvanePublisher {

bool AtomicFile::write(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

} // namespace OrvanePublisher
