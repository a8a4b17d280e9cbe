#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// How a file's content is recorded: as it is, or behind "x:" for a program
// and "f:" for any other file, for tests where the execute bit matters.
enum class ProgramMarks { Off, On };

// What a folder holds, for tests that must prove a folder unchanged or moved
// whole: every entry below `root` (hidden ones too, links not followed) by its
// relative path, with a file's content, "<folder>" or "<link to TARGET>".
QMap<QString, QByteArray> folderTree(const QString &root, ProgramMarks marks = ProgramMarks::Off);
