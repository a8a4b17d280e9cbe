/*
 * Keeps, next to a download file, a small JSON record of the byte ranges already written, tied to
 * the file's MD5 and size, so that a download can continue where it stopped. Extents map each
 * range's start to its end, end exclusive, sorted and not overlapping. load() gives the ranges
 * back only when every check passes and deletes the record on any mismatch. save() writes the
 * record in full through AtomicFileWriter, and add() merges each newly written range into the
 * extents.
 */
#include "downloader/ResumeRecord.h"

#include "platform/AtomicFileWriter.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace Orvane {

namespace {

// A record is a few hundred bytes; anything much larger is not ours.
constexpr qint64 kMaxRecordSize = 1024 * 1024;

} // namespace

QString ResumeRecord::pathFor(const QString &filePath)
{
    return filePath + QStringLiteral(".resume");
}

ResumeRecord::Extents ResumeRecord::load(const QString &filePath, const QString &md5, qint64 size)
{
    const QString recordPath = pathFor(filePath);
    QFile file(recordPath);
    if (!file.exists())
        return {};
    // Every rejection also deletes the record, so the same bad record is not read again next time.
    auto drop = [&](const char *why) {
        qDebug() << "resume record dropped (" << why << "):" << recordPath;
        remove(filePath);
        return Extents();
    };
    if (file.size() > kMaxRecordSize || !file.open(QIODevice::ReadOnly))
        return drop("unreadable");
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    file.close();
    const QJsonObject record = document.object();
    // save() stores the MD5 in lower case, so the comparison ignores case; a missing size reads as
    // -1 and never matches.
    if (!document.isObject() || record.value(QStringLiteral("md5")).toString() != md5.toLower() ||
        record.value(QStringLiteral("size")).toDouble(-1) != double(size))
        return drop("another file");
    if (QFileInfo(filePath).size() != size)
        return drop("the file has another length");
    Extents extents;
    qint64 previousEnd = 0;
    for (const QJsonValue &value : record.value(QStringLiteral("written")).toArray()) {
        const QJsonArray pair = value.toArray();
        const qint64 start = qint64(pair.at(0).toDouble(-1));
        const qint64 end = qint64(pair.at(1).toDouble(-1));
        // Ranges that touch pass (start equal to the previous end); overlapping, empty or
        // out-of-file ranges reject the whole record.
        if (pair.size() != 2 || start < previousEnd || end <= start || end > size)
            return drop("ranges out of order or outside the file");
        extents.insert(start, end);
        previousEnd = end;
    }
    return extents;
}

bool ResumeRecord::save(const QString &filePath, const QString &md5, qint64 size, const Extents &extents,
                        QString *error)
{
    QJsonArray written;
    for (auto it = extents.constBegin(); it != extents.constEnd(); ++it)
        written.append(QJsonArray{double(it.key()), double(it.value())});
    const QJsonObject record{{QStringLiteral("md5"), md5.toLower()},
                             {QStringLiteral("size"), double(size)},
                             {QStringLiteral("written"), written}};
    return AtomicFileWriter::write(pathFor(filePath), QJsonDocument(record).toJson(QJsonDocument::Compact), error);
}

void ResumeRecord::remove(const QString &filePath)
{
    QFile::remove(pathFor(filePath));
}

qint64 ResumeRecord::coveredBytes(const Extents &extents)
{
    qint64 sum = 0;
    for (auto it = extents.constBegin(); it != extents.constEnd(); ++it)
        sum += it.value() - it.key();
    return sum;
}

void ResumeRecord::add(Extents &extents, qint64 start, qint64 end)
{
    if (end <= start)
        return;
    auto at = extents.upperBound(start);
    // A range that touches or overlaps the one before it extends that one: with {0:100},
    // add(100,200) gives {0:200}.
    if (at != extents.begin() && std::prev(at).value() >= start) {
        --at;
        at.value() = qMax(at.value(), end);
    } else {
        at = extents.insert(start, end);
    }
    auto next = std::next(at);
    // Later ranges now covered or touched are folded in: {0:50, 60:80} plus add(40,70) gives
    // {0:80}.
    while (next != extents.end() && next.key() <= at.value()) {
        at.value() = qMax(at.value(), next.value());
        next = extents.erase(next);
    }
}

} // namespace Orvane
