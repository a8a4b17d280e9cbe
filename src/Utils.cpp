/*
 * Static helpers for paths, disk space, MD5 checks, directory size and moves, readable sizes,
 * auto-start and signed request URLs. A signed URL takes three steps: SignedDataText builds the
 * data text, SignData hashes it with the time and kRequestSalt through Md5Hex, and GetSignedUrl
 * puts data, signature and time into the query.
 */
#include "Utils.h"

#include "Constants.h"
#include "Md5Hash.h"
#include "Platform.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

namespace Orvane {

QString Utils::GetDirPath(const QString &filePath)
{
    // An empty path gives a null string rather than the directory QFileInfo would resolve it
    // against.
    if (filePath.isEmpty())
        return QString();
    return QDir::cleanPath(QFileInfo(filePath).absolutePath());
}

bool Utils::IsDiskSpaceEnough(qint64 needSize, const QString &path)
{
    const qint64 available = QStorageInfo(path).bytesAvailable();
    qDebug() << "needSize: " + FormatSize(needSize, 2) + " ,available: " + FormatSize(available, 2);
    return available >= needSize;
}

bool Utils::IsMd5Match(const QString filePath, const QString &md5)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "无法打开文件：" << filePath;
        return false;
    }
    Md5Hash hash;
    // Both sides are compared in lower-case hex, so an expected MD5 in upper case still matches; a
    // read failure while hashing counts as a mismatch.
    return hash.addData(&file) && hash.result().toHex().toLower() == md5.toUtf8().toLower();
}

qint64 Utils::GetDirectorySize(const QString &path)
{
    qint64 total = 0;
    QDirIterator it(path, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // Only regular files add to the total; directory entries themselves add nothing.
        if (info.isFile())
            total += info.size();
    }
    return total;
}

QString Utils::FormatSize(qint64 bytes, int precision)
{
    // Sizes are binary. 1023 gives "1023 B", 1048576 gives "1024 KB" because the KB branch
    // includes 1024, 1049600 gives "1.00 MB", and 3221225472 gives "3.00 GB"; KB values are
    // truncated, not rounded.
    const qint64 kb = bytes / 1024;
    if (kb < 1)
        return QString::number(bytes) + QStringLiteral(" B");
    if (kb <= 1024)
        return QString::number(kb) + QStringLiteral(" KB");
    const double mb = static_cast<double>(kb) / 1024.0;
    if (mb - 1024.0 > 1e-6)
        return QString::number(mb / 1024.0, 'f', precision) + QStringLiteral(" GB");
    return QString::number(mb, 'f', precision) + QStringLiteral(" MB");
}

bool Utils::MoveDirectory(const QString &srcPath, const QString &destPath)
{
    QDir source(srcPath);
    if (!QFileInfo(srcPath).isDir())
        return false;
    if (!QFileInfo::exists(destPath))
        QDir().mkpath(destPath);
    qDebug() << "srcPath : " + srcPath + " ,destPath : " + destPath;

    const QString sep = QDir::separator();
    const QStringList files =
        source.entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Unsorted);
    for (const QString &name : files) {
        const QString from = srcPath + sep + name;
        // QFile::copy does not overwrite, so an existing file at the destination stops the move;
        // files moved before a failure stay where they were moved.
        if (!QFile::copy(from, destPath + sep + name))
            return false;
        QFile::remove(from);
    }
    const QStringList dirs = source.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString &name : dirs) {
        if (!MoveDirectory(srcPath + sep + name, destPath + sep + name))
            return false;
    }
    // Succeeds only when every entry has been moved out, since rmdir removes only an empty
    // directory.
    return QDir().rmdir(srcPath);
}

void Utils::SetAutoStart(const QString &appPath, bool enable)
{
    // The entry is named after the file name up to its first dot, e.g. "launcher" for
    // /opt/game/launcher.bin.
    Platform::setAutoStart(QFileInfo(appPath).baseName(), appPath, enable);
}

QString Utils::SignedDataText(const QMap<QString, QString> &parameters)
{
    QStringList items;
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        items << it.key() + QLatin1Char('=') + it.value();
    return items.join(QLatin1Char('&'));
}

QByteArray Utils::SignData(const QString &dataText, quint32 time)
{
    return Md5Hex(dataText.toUtf8() + QByteArray::number(time) + kRequestSalt);
}

QUrl Utils::GetSignedUrl(const QUrl &base, const QMap<QString, QString> &parameters)
{
    // The time is whole seconds since the epoch, in UTC.
    return GetSignedUrl(base, parameters, QDateTime::currentDateTimeUtc().toTime_t());
}

QUrl Utils::GetSignedUrl(const QUrl &base, const QMap<QString, QString> &parameters, quint32 time)
{
    const QString data = SignedDataText(parameters);
    const QString timeText = QString::number(time);
    // Every value is percent-encoded completely. QUrlQuery alone would leave
    // "+" as it is, which the server's form decoding reads back as a space, so
    // a data text containing "+" would no longer match its signature.
    const QList<QPair<QString, QString>> items = {
        {QStringLiteral("g"), QStringLiteral("12")},
        {QStringLiteral("data"), data},
        {QStringLiteral("sign"), QString::fromLatin1(SignData(data, time))},
        {QStringLiteral("time"), timeText}};
    QStringList parts;
    for (const auto &item : items)
        parts << item.first + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(item.second));
    QUrl url(base);
    url.setQuery(parts.join(QLatin1Char('&')), QUrl::StrictMode);
    return url;
}

QByteArray Utils::Md5Hex(const QByteArray &bytes)
{
    return Md5Hash::hash(bytes).toHex();
}

} // namespace Orvane
