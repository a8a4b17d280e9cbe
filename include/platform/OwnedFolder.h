#pragma once

#include <QString>
#include <QStringList>

namespace Orvane {

// A folder the launcher made for its own files (the downloaded packages, the
// volumes of a repair) beside whatever the player keeps in the same place. The
// launcher marks such a folder when it creates it, with a marker file inside
// that also lists the names of the files the launcher puts there; only a
// marked folder is ever emptied, only the files it lists are deleted, and the
// folder itself goes only when nothing else is left in it. A link, a junction
// or an unmarked folder of the same name belongs to the player: the launcher
// takes a folder of its own beside it and never looks inside.
class OwnedFolder
{
public:
    // The marker's file name; a server must not be able to name a file so.
    static QString markerName();

    // Where the launcher keeps the folder `name` below `parent`: parent/name
    // when nothing is there or it is the launcher's own; otherwise the first
    // of name.orvane, name.orvane2 … name.orvane9 that is free or the
    // launcher's. The same answer at every start, so an interrupted download
    // is found again. Empty when every candidate is taken.
    static QString placeFor(const QString &parent, const QString &name);

    // A real folder (not a link or junction) holding a marker of ours.
    static bool isOwned(const QString &path);

    // Creates the folder with its marker, or keeps it when it is ours, and adds
    // `fileNames` to the names it lists. False (with `error`) when the path is
    // taken by anything not ours or the marker cannot be written.
    static bool prepare(const QString &path, const QStringList &fileNames, QString *error = nullptr);

    // Takes an owned folder out of the way at once (renamed to
    // path + ".old-" + a time stamp, still marked) so that a new one can be
    // made under its name while this one is emptied; `fileNames` are added to
    // the names it lists first. Returns the folder to empty with
    // removeListedFiles(): the renamed one, the folder itself when it could
    // not be renamed, or an empty string when nothing of ours is there.
    static QString retire(const QString &path, const QStringList &fileNames);

    // Deletes, from an owned folder, the files its marker lists together with
    // their ".resume" records, then the marker, then the folder when it is
    // empty. Anything else stays. True when the folder is gone.
    static bool removeListedFiles(const QString &path);

    // Retired folders below `parent` that an interrupted clean-up left: marked
    // folders named like a retired `name` or its alternatives (see placeFor).
    static QStringList leftovers(const QString &parent, const QStringList &names);

private:
    static QStringList listedNames(const QString &path);
    static bool writeMarker(const QString &path, const QStringList &names, QString *error);
};

} // namespace Orvane
