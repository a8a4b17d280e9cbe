/*
 * Parses lines holding an MD5, a size and a relative path, separated by two spaces, into entries;
 * one bad line refuses the whole list, while blank text gives an empty list.
 */
#include "installer/GameFileList.h"

#include "installer/PackageManifest.h"
#include "platform/SafeName.h"

#include <QRegularExpression>

namespace Orvane {

std::optional<QList<GameFileEntry>> GameFileList::parse(const QByteArray &text)
{
    static const QRegularExpression line(QStringLiteral("^([0-9A-Fa-f]{32})  (\\d+)  (.+)$"));
    QList<GameFileEntry> entries;
    const QList<QByteArray> lines = text.split('\n');
    for (QByteArray raw : lines) {
        // Lines may end in CRLF.
        if (raw.endsWith('\r'))
            raw.chop(1);
        if (raw.trimmed().isEmpty())
            continue;
        const QRegularExpressionMatch match = line.match(QString::fromUtf8(raw));
        if (!match.hasMatch())
            return std::nullopt;
        GameFileEntry entry;
        entry.md5 = match.captured(1).toLower();
        bool ok = false;
        // A run of digits too long for qint64 leaves ok false.
        entry.size = match.captured(2).toLongLong(&ok);
        entry.path = match.captured(3);
        // The same limits as the manifest's sizes: the repair plans its
        // downloads and disk space from them.
        if (!ok || entry.size > PackageManifest::MaxSizeBytes || !SafeName::isSafeRelativePath(entry.path))
            return std::nullopt;
        entries << entry;
    }
    return entries;
}

} // namespace Orvane
