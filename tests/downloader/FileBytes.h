#pragma once

#include <QByteArray>
#include <QString>

// Small helpers the download tests share: a file's bytes and an MD5 as the
// engine spells it (lower-case hex).
QByteArray readFile(const QString &path);
QString md5Of(const QByteArray &bytes);
