#pragma once

#include <QJsonObject>
#include <QString>

// Reading a state line of the launcher as a player reads the window, and the
// checksum a player's files are compared by.
namespace PlayerView {

// The main button shows `text` and can be clicked.
bool buttonReads(const QJsonObject &state, const QString &text);
int status(const QJsonObject &state);
// The window is on the screen, neither hidden in the tray nor minimised.
bool windowShown(const QJsonObject &state);
// Lower-case hex MD5 of a file; empty when it cannot be read.
QString md5Of(const QString &path);

} // namespace PlayerView
