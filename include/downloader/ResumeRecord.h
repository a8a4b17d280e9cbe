#pragma once

#include <QMap>
#include <QString>

namespace Orvane {

// The small file beside a partly downloaded package ("<file>.resume") that
// names the byte ranges known to be written and flushed to the disk, so that a
// launcher killed in the middle of a file continues it at the next start
// instead of fetching it from zero. It is replaced whole (new file renamed into
// place), and it is trusted only when it fits: the same expected MD5 and length,
// a file of that length beside it, sorted ranges inside the file. Anything else
// is dropped and the file starts over. The MD5 check at the end still decides.
class ResumeRecord
{
public:
    using Extents = QMap<qint64, qint64>; // start -> end (exclusive)

    static QString pathFor(const QString &filePath);

    // The ranges the record vouches for, or none when there is no record or it
    // does not fit (then it is removed).
    static Extents load(const QString &filePath, const QString &md5, qint64 size);
    static bool save(const QString &filePath, const QString &md5, qint64 size, const Extents &extents,
                     QString *error = nullptr);
    static void remove(const QString &filePath);

    static qint64 coveredBytes(const Extents &extents);
    // Adds [start, end) to the extents, merging what touches.
    static void add(Extents &extents, qint64 start, qint64 end);
};

} // namespace Orvane
