#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace Orvane {

// One game file as the published file list names it.
struct GameFileEntry
{
    QString md5;
    qint64 size = 0;
    // Relative to the game folder, with "/" between folders.
    QString path;
};

// The file list of a game version ("file_list_path" of the manifest): one
// line per game file, "MD5  SIZE  PATH", the three fields separated by two
// blanks; the path runs to the end of the line and may hold blanks itself.
class GameFileList
{
public:
    // Every entry in file order; nothing when a line does not have that shape,
    // a size is above PackageManifest::MaxSizeBytes, or a path fails
    // SafeName::isSafeRelativePath (absolute, "..", "\", a drive, a device
    // name, the launcher's own files at the top of the game folder).
    static std::optional<QList<GameFileEntry>> parse(const QByteArray &text);
};

} // namespace Orvane
