/*
 * Test helpers for file contents: bytes that look random but repeat for a seed, writing with
 * folder creation, reading with a marker when the file can't be read, and a hex MD5 digest.
 */
#include "TestFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

QByteArray pattern(qint64 size, quint32 seed)
{
    // Whole 32-bit words from the generator, the tail cut off.
    QByteArray bytes(int((size + 3) / 4 * 4), Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    // Size 10 takes 12 bytes from three generator words, cut back to 10 here. A generator made
    // fresh from the same seed yields the same words on every run.
    bytes.truncate(int(size));
    return bytes;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    // The chain stops at the first failure: a failed open writes nothing, and a short write counts
    // as failure.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() && file.flush();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QString md5Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}
