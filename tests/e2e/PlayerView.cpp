/*
 * Small readers of a launcher state object (button, status, window visibility), plus the file MD5
 * that the tests compare files by.
 */
#include "PlayerView.h"

#include "platform/Md5Hash.h"

namespace PlayerView {

bool buttonReads(const QJsonObject &state, const QString &text)
{
    return state.value(QStringLiteral("button")).toString() == text &&
           state.value(QStringLiteral("buttonEnabled")).toBool();
}

int status(const QJsonObject &state)
{
    // -1 when the key is missing or not a number.
    return state.value(QStringLiteral("status")).toInt(-1);
}

bool windowShown(const QJsonObject &state)
{
    return state.value(QStringLiteral("visible")).toBool() && !state.value(QStringLiteral("minimized")).toBool();
}

QString md5Of(const QString &path)
{
    return Orvane::Md5Hash::ofFile(path);
}

} // namespace PlayerView
