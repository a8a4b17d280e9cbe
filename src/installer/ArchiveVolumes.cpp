/*
 * Maps an archive split into consecutive volumes, given their sizes in order, onto byte ranges.
 * volumesFor turns a half-open range of the whole archive into the volumes it touches,
 * closingHeaderRange finds the closing header from the start header, and volumesForItems lays the
 * packed blocks out behind the start header to collect the volumes that wanted items need.
 */
#include "installer/ArchiveVolumes.h"

#include <QMap>
#include <QtEndian>

namespace Orvane {

ArchiveVolumes::ArchiveVolumes(const QList<qint64> &volumeSizes)
    : m_sizes(volumeSizes)
{
}

int ArchiveVolumes::count() const
{
    return m_sizes.size();
}

qint64 ArchiveVolumes::totalSize() const
{
    qint64 total = 0;
    for (qint64 size : m_sizes)
        total += size;
    return total;
}

QSet<int> ArchiveVolumes::volumesFor(qint64 begin, qint64 end) const
{
    QSet<int> volumes;
    if (begin >= end)
        return volumes;
    qint64 start = 0;
    for (int i = 0; i < m_sizes.size(); ++i) {
        const qint64 stop = start + m_sizes.at(i);
        // Half-open overlap: with sizes 100, 100, 100 the range [150, 250) touches volumes 1 and
        // 2, and [100, 200) only volume 1.
        if (begin < stop && end > start)
            volumes.insert(i);
        start = stop;
    }
    return volumes;
}

std::optional<QPair<qint64, qint64>> ArchiveVolumes::closingHeaderRange(const QByteArray &startHeader) const
{
    static const QByteArray signature("7z\xBC\xAF\x27\x1C", 6);
    if (startHeader.size() < StartHeaderSize || !startHeader.startsWith(signature))
        return std::nullopt;
    const auto *bytes = reinterpret_cast<const uchar *>(startHeader.constData());
    // The two little-endian 64-bit fields at bytes 12 and 20, taken as the offset behind the start
    // header and the size.
    const quint64 offset = qFromLittleEndian<quint64>(bytes + 12);
    const quint64 size = qFromLittleEndian<quint64>(bytes + 20);
    const quint64 total = quint64(totalSize());
    // Each part is checked against the total before they are added, so the unsigned sum cannot
    // wrap around and pass.
    if (offset > total || size > total || StartHeaderSize + offset + size > total)
        return std::nullopt;
    const qint64 begin = StartHeaderSize + qint64(offset);
    return qMakePair(begin, begin + qint64(size));
}

QSet<int> ArchiveVolumes::volumesForItems(const QList<ArchiveItem> &items, const QSet<QString> &wanted,
                                          const QSet<int> &headerVolumes) const
{
    QSet<int> all;
    for (int i = 0; i < count(); ++i)
        all.insert(i);

    // The packed blocks lie one after the other behind the start header, in
    // block order; a block's packed size comes with its first item.
    QMap<int, qint64> packedSizes;
    for (const ArchiveItem &item : items) {
        if (item.block >= 0 && item.packedSize >= 0 && !packedSizes.contains(item.block))
            packedSizes.insert(item.block, item.packedSize);
    }
    QMap<int, QPair<qint64, qint64>> blockRanges;
    qint64 offset = StartHeaderSize;
    int expected = 0;
    // Blocks must run 0, 1, 2 without a gap: with sizes 50 and 30, block 1 spans [StartHeaderSize
    // + 50, StartHeaderSize + 80).
    for (auto it = packedSizes.cbegin(); it != packedSizes.cend(); ++it, ++expected) {
        // A block without its size leaves the later offsets unknown.
        if (it.key() != expected)
            break;
        blockRanges.insert(it.key(), qMakePair(offset, offset + it.value()));
        offset += it.value();
    }

    QSet<int> volumes = headerVolumes;
    for (const ArchiveItem &item : items) {
        if (!wanted.contains(item.path) || item.isFolder || item.size == 0)
            continue;
        // A wanted item whose block has no known range, a negative block included, needs every
        // volume.
        if (!blockRanges.contains(item.block))
            return all;
        const QPair<qint64, qint64> range = blockRanges.value(item.block);
        volumes.unite(volumesFor(range.first, range.second));
    }
    return volumes;
}

} // namespace Orvane
