#include "platform/AtomicFileWriter.h"

#include "platform/Platform.h"
#include "platform/ReplaceableHook.h"

#include <QFileInfo>
#include <QTemporaryFile>

namespace Orvane {

namespace {

ReplaceableHook<AtomicFileWriter::SyncFunction> &syncHook()
{
    static ReplaceableHook<AtomicFileWriter::SyncFunction> hook;
    return hook;
}

bool syncToDisk(QFileDevice &file, QString *reason)
{
    const AtomicFileWriter::SyncFunction replaced = syncHook().get();
    return replaced ? replaced(file, reason) : Platform::syncToDisk(file, reason);
}

bool failWith(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

} // namespace

void AtomicFileWriter::setSyncFunctionForTesting(SyncFunction sync)
{
    syncHook().set(std::move(sync));
}

bool AtomicFileWriter::write(const QString &path, const QByteArray &bytes, QString *error)
{
    const QFileInfo target(path);
    // Same folder as the target: the rename then never crosses file systems
    // and replaces the old file in one step.
    QTemporaryFile temporary(target.absoluteFilePath() + QStringLiteral(".XXXXXX"));
    // Every return before the rename leaves no temporary file behind.
    temporary.setAutoRemove(true);
    if (!temporary.open())
        return failWith(error, QStringLiteral("cannot create a file beside %1: %2").arg(path, temporary.errorString()));
    // Unbuffered: a full disk shows up at the write that hits it, not later in
    // a flush whose result is easily lost. QTemporaryFile opens buffered, so
    // the same file is opened again without a buffer.
    const QString temporaryPath = temporary.fileName();
    temporary.close();
    QFile file(temporaryPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return failWith(error, QStringLiteral("cannot write %1: %2").arg(temporaryPath, file.errorString()));

    qint64 written = 0;
    while (written < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + written, bytes.size() - written);
        if (n <= 0)
            return failWith(error, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
        written += n;
    }
    if (!file.flush())
        return failWith(error, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    // A file system may keep the blocks back until the sync and only then find
    // no room for them (or a failing disk): the content is not on the disk.
    QString reason;
    if (!syncToDisk(file, &reason))
        return failWith(error, QStringLiteral("cannot write %1 to the disk: %2").arg(path, reason));
    file.close();
    if (file.error() != QFileDevice::NoError)
        return failWith(error, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));

    // A replaced file keeps its permissions (a read-only configuration stays
    // read-only); a new one gets what a plain new file gets.
    file.setPermissions(target.exists() ? QFile::permissions(path)
                                        : QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);

    if (!Platform::replaceFile(temporaryPath, target.absoluteFilePath(), &reason))
        return failWith(error, QStringLiteral("cannot replace %1: %2").arg(path, reason));
    // The temporary name no longer exists; nothing for the auto-remove to do.
    temporary.setAutoRemove(false);
    return true;
}

} // namespace Orvane
