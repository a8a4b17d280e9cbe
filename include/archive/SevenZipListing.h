#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace Orvane {

// What the archiver's technical listing ("l -slt") says about one item.
struct ArchiveItem
{
    QString path;
    qint64 size = 0;
    bool isFolder = false;
    // The solid block holding the item's data; -1 for folders, empty files
    // and archive formats without blocks.
    int block = -1;
    // Packed bytes of the whole block, given with the first item of each
    // block; -1 on the other items.
    qint64 packedSize = -1;
};

// Reads the archiver's "l -slt" output. Only the items after the line of
// dashes count; the archive's own description before it is skipped.
class SevenZipListing
{
public:
    // Nothing when the output holds no item section (the archive could not be
    // opened). Paths use "/" whatever the archiver printed.
    static std::optional<QList<ArchiveItem>> parse(const QByteArray &output);
};

} // namespace Orvane
