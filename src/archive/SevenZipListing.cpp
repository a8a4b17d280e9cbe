/*
 * Reads 7-Zip technical-listing output into ArchiveItems. Everything up to and including the first
 * line starting with ten dashes is skipped, which drops the archive's own header block. After
 * that, each "Path = " line starts an item, the following "Key = Value" lines fill it, and a line
 * without " = " or the end of the text closes it.
 */
#include "archive/SevenZipListing.h"

namespace Orvane {

namespace {

qint64 numberOr(const QString &text, qint64 fallback)
{
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    // Text that is not a whole integer gives the fallback.
    return ok ? value : fallback;
}

} // namespace

std::optional<QList<ArchiveItem>> SevenZipListing::parse(const QByteArray &output)
{
    const QString text = QString::fromUtf8(output);
    const int dashes = text.indexOf(QLatin1String("\n----------"));
    if (dashes < 0)
        return std::nullopt;
    QList<ArchiveItem> items;
    ArchiveItem item;
    bool open = false;
    const auto close = [&items, &item, &open] {
        if (open)
            items << item;
        item = ArchiveItem();
        open = false;
    };
    const QStringList lines = text.mid(text.indexOf(QLatin1Char('\n'), dashes + 1) + 1).split(QLatin1Char('\n'));
    for (QString line : lines) {
        // Strips the carriage return left by Windows line ends.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const int equals = line.indexOf(QLatin1String(" = "));
        if (equals < 0) {
            // A blank line ends an item; anything else (a trailing summary,
            // an error) is not part of one.
            close();
            continue;
        }
        const QString key = line.left(equals);
        const QString value = line.mid(equals + 3);
        if (key == QLatin1String("Path")) {
            close();
            open = true;
            // For example, "dir\a.txt" becomes "dir/a.txt".
            item.path = QString(value).replace(QLatin1Char('\\'), QLatin1Char('/'));
        } else if (!open) {
            // Keys outside an item are ignored.
            continue;
        } else if (key == QLatin1String("Size")) {
            item.size = numberOr(value, 0);
        } else if (key == QLatin1String("Packed Size")) {
            item.packedSize = numberOr(value, -1);
        } else if (key == QLatin1String("Block")) {
            item.block = int(numberOr(value, -1));
        } else if (key == QLatin1String("Folder")) {
            item.isFolder = value == QLatin1String("+");
        } else if (key == QLatin1String("Attributes")) {
            // Either marker makes the entry a folder; the OR keeps an earlier "+" from being
            // undone.
            item.isFolder = item.isFolder || value.startsWith(QLatin1Char('D'));
        }
    }
    close();
    return items;
}

} // namespace Orvane
