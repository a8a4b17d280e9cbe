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
};

} // namespace Orvane
