#pragma once

#include "archive/SevenZipListing.h"

#include <QByteArray>
#include <QList>
#include <QSet>

#include <optional>

namespace Orvane {

// Where the bytes of a multi-volume 7z archive lie: the volumes are one byte
// stream cut into files, so an item's data and the archive's headers can be
// traced to the few volumes that hold them. A repair fetches those and leaves
// the others as placeholders of the right size, which the archiver never reads.
class ArchiveVolumes
{
public:
    // Size of the fixed header at the start of every 7z archive.
    static constexpr int StartHeaderSize = 32;

    explicit ArchiveVolumes(const QList<qint64> &volumeSizes);

    int count() const;
    qint64 totalSize() const;
    // The volumes holding any byte of [begin, end); nothing for an empty range.
    QSet<int> volumesFor(qint64 begin, qint64 end) const;

    // The range of the archive's closing header as the start header names it
    // (the first StartHeaderSize bytes of the first volume); nothing when the
    // bytes are not a 7z start header or point past the end.
    std::optional<QPair<qint64, qint64>> closingHeaderRange(const QByteArray &startHeader) const;

    // The volumes to fetch for `wanted` (archive paths) given the archive's
    // listing: the volumes of the closing header and, per wanted item with
    // data, the volumes of its block. Every volume when the listing has no
    // block sizes to go by. Folders and empty files need no data. (The start
    // header's 32 bytes are the caller's: a placeholder can carry them.)
    QSet<int> volumesForItems(const QList<ArchiveItem> &items, const QSet<QString> &wanted,
                              const QSet<int> &headerVolumes) const;

private:
    QList<qint64> m_sizes;
};

} // namespace Orvane
