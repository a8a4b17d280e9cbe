#pragma once

#include <QString>

namespace Orvane {

// What a failed archiver run says about the disk it was writing to. 7-Zip
// prints the system's own error text, in the system's language ("磁盘空间不足"
// on a Chinese Windows, "errno=28 : 设备上没有空间" on a Chinese Linux), and
// sometimes only the error code; the free space of the target's disk tells
// the same in any language.
class SevenZipFailure
{
public:
    // Below this much free space after a failed run, the disk is taken as full.
    static constexpr qint64 NearlyFullBytes = 1024 * 1024;

    // The archiver's messages name a full disk: by the error code (errno 28 /
    // ENOSPC, HRESULT 0x80070070 / 0x80070027 / 0x80030070 or the bare
    // Windows codes 112 and 39 as 7-Zip prints them) or by the system's text
    // in one of the languages the game ships to.
    static bool reportsDiskFull(const QString &archiverText);

    // The disk of `targetDir` has less than `nearlyFullBytes` free. A target
    // the archiver could not even create is measured at its nearest existing
    // parent folder. False when nothing can be measured.
    static bool volumeNearlyFull(const QString &targetDir, qint64 nearlyFullBytes = NearlyFullBytes);

    // Either of the two.
    static bool isDiskFull(const QString &archiverText, const QString &targetDir,
                           qint64 nearlyFullBytes = NearlyFullBytes);
};

} // namespace Orvane
