#pragma once

#include <QString>
#include <QStringList>

namespace Orvane {

// How the launcher and the updater call the 7-Zip command-line archiver that
// travels beside them. The arguments are a list handed to QProcess as such, so
// paths with blanks or non-Latin letters reach the archiver unchanged; nothing
// is ever joined into a shell string.
class SevenZipCommand
{
public:
    enum class Progress {
        // No progress output: the archiver only reports its result.
        Silent,
        // Percentages on standard output ("-bsp1"), read by SevenZipProgressParser.
        ToStandardOutput,
    };

    // The archiver inside programDir: "7z.exe" on Windows, "7z" elsewhere.
    static QString programPath(const QString &programDir);

    // "x", the archive (first volume), "-o" + the output folder, "-y" and,
    // with progress, "-bsp1". "-y" answers every overwrite question; together
    // with a closed standard input the archiver never waits for a person.
    static QStringList extractArguments(const QString &archivePath, const QString &outputDir,
                                        Progress progress = Progress::ToStandardOutput);

    // The same, limited to the items named in `listFile` (one archive path a
    // line, UTF-8): a repair unpacks only the files it has to replace.
    static QStringList extractListedArguments(const QString &archivePath, const QString &outputDir,
                                              const QString &listFile);

    // The technical listing of every item ("l -slt"), paths printed as UTF-8
    // whatever the system's code page; read by SevenZipListing.
    static QStringList listArguments(const QString &archivePath);
};

} // namespace Orvane
