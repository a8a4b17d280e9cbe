#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

class QFileDevice;

namespace Orvane {

// The one way files that must survive a crash or a full disk are saved
// ("configure.dll", the autostart entry, the tools' outputs): the content goes
// to a new file in the same folder, every write, the flush to the disk and the
// rename into place are checked, and on any failure the temporary file is
// removed so the previous file stays exactly as it was. A reader sees the old
// content or the new one, never a part.
class AtomicFileWriter
{
public:
    // True when `bytes` is the whole content of `path` on disk. On false the
    // previous file (if any) is untouched and `error` (when given) says why,
    // with the system's reason ("No space left on device").
    static bool write(const QString &path, const QByteArray &bytes, QString *error = nullptr);

    // Stands in for the system's push of the written file to the disk. A disk
    // whose sync fails cannot be had on demand, so tests put a failing one
    // here; an empty function restores the system's. Not for shipped code.
    using SyncFunction = std::function<bool(QFileDevice &file, QString *reason)>;
    static void setSyncFunctionForTesting(SyncFunction sync);
};

} // namespace Orvane
