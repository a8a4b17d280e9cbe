/*
 * Reads a file's bytes and computes lower-case hex MD5 digests for the download tests.
 */
#include "FileBytes.h"

#include <QCryptographicHash>
#include <QFile>

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // An unreadable file yields the marker "<missing>", which no expected content equals.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QString md5Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}
