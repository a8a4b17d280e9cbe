#include "PlayerView.h"

#include <QCryptographicHash>
#include <QFile>

namespace PlayerView {

bool buttonReads(const QJsonObject &state, const QString &text)
{
    return state.value(QStringLiteral("button")).toString() == text
           && state.value(QStringLiteral("buttonEnabled")).toBool();
}

int status(const QJsonObject &state)
{
    return state.value(QStringLiteral("status")).toInt(-1);
}

bool windowShown(const QJsonObject &state)
{
    return state.value(QStringLiteral("visible")).toBool() && !state.value(QStringLiteral("minimized")).toBool();
}

QString md5Of(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace PlayerView
