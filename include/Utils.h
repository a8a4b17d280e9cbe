#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>

namespace Orvane {

// Stateless helpers shared by the configuration, the installer and the UI.
// None of them shows a dialog: callers decide what the user sees.
class Utils
{
public:
    static QString GetDirPath(const QString &filePath);
    static bool IsDiskSpaceEnough(qint64 needSize, const QString &path);
    static bool IsMd5Match(const QString filePath, const QString &md5);
    static qint64 GetDirectorySize(const QString &path);
    static QString FormatSize(qint64 bytes, int precision);
    static bool MoveDirectory(const QString &srcPath, const QString &destPath);
    static void SetAutoStart(const QString &appPath, bool enable);

    // Signed query for the publisher's server: "g", "data", "sign", "time".
    static QUrl GetSignedUrl(const QUrl &base, const QMap<QString, QString> &parameters);
    // Same, for a given time (seconds since 1970, UTC); lets callers and tests
    // reproduce a signature.
    static QUrl GetSignedUrl(const QUrl &base, const QMap<QString, QString> &parameters, quint32 time);
    static QByteArray Md5Hex(const QByteArray &bytes);
    // The joined "key=value&..." text that is signed, in ascending key order.
    static QString SignedDataText(const QMap<QString, QString> &parameters);
    static QByteArray SignData(const QString &dataText, quint32 time);
};

} // namespace Orvane
