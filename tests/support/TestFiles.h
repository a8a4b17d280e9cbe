#pragma once

#include <QByteArray>
#include <QString>

// Files and contents the tests of every area make and read back.

// `size` bytes that look random and are the same on every run for the same
// `seed`; different seeds give different bytes. Nothing repeats at a short
// period, so a piece written at the wrong offset never reads back right, and
// nothing compresses, so an archive of them is as large as the data.
QByteArray pattern(qint64 size, quint32 seed = 0);

// Writes `bytes` to `path`, making its folders; false unless every byte was
// written and flushed.
bool writeFile(const QString &path, const QByteArray &bytes);

// A file's bytes, or "<missing>" when it cannot be read.
QByteArray readFile(const QString &path);

// The lower-case hex MD5 of `bytes`, by Qt's implementation: an independent
// reference for what the launcher computes with its own.
QString md5Of(const QByteArray &bytes);
