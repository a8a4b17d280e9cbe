#include "AtomicFileWriter.h"

#include "Platform.h"

#include <QFileInfo>
#include <QTemporaryFile>

namespace Orvane {

namespace {

bool failWith(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

} // namespace

bool AtomicFileWriter::write(const QString &path, const QByteArray &bytes, QString *error)
{
    const QFileInfo target(path);
    // Same folder as the target: the rename then never crosses file systems
    // and replaces the old file in one step.
    QTemporaryFile temporary(target.absoluteFilePath() + QStringLiteral(".XXXXXX"));
    temporary.setAutoRemove(true);
    // Unbuffered: a full disk shows up at the write that hits it, not later in
    // a flush whose result is easily lost.
    if (!temporary.open())
        return failWith(error, QStringLiteral("cannot create a file beside %1: %2").arg(path, temporary.errorString()));
    // QTemporaryFile opens buffered; reopen the same file without a buffer.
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
    if (!file.flush() || !Platform::syncToDisk(file))
        return failWith(error, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    file.close();
    if (file.error() != QFileDevice::NoError)
        return failWith(error, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));

    // A replaced file keeps its permissions (a read-only configuration stays
    // read-only).
    // A new one gets what a plain new file gets.
    file.setPermissions(target.exists() ? QFile::permissions(path)
                                        : QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);

    QString reason;
    if (!Platform::replaceFile(temporaryPath, target.absoluteFilePath(), &reason))
        return failWith(error, QStringLiteral("cannot replace %1: %2").arg(path, reason));
    // The temporary name no longer exists; nothing for the auto-remove to do.
    temporary.setAutoRemove(false);
    return true;
}

} // namespace Orvane
