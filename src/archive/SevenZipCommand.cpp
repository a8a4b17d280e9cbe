/*
 * Builds the 7-Zip executable path and its command lines: extraction of all entries or only those
 * named in a list file, and the technical listing that SevenZipListing::parse reads. Paths are
 * passed with native separators.
 */
#include "archive/SevenZipCommand.h"

#include "platform/Platform.h"

#include <QDir>

namespace Orvane {

QString SevenZipCommand::programPath(const QString &programDir)
{
    return QDir(programDir).filePath(Platform::executableName(QStringLiteral("7z")));
}

QStringList SevenZipCommand::extractArguments(const QString &archivePath, const QString &outputDir, Progress progress)
{
    // "x" keeps the archive's folder paths, "-o" takes the folder with no space before it, and
    // "-y" answers yes to every prompt, such as an overwrite.
    QStringList arguments{QStringLiteral("x"), QDir::toNativeSeparators(archivePath),
                          QStringLiteral("-o") + QDir::toNativeSeparators(outputDir), QStringLiteral("-y")};
    if (progress == Progress::ToStandardOutput)
        arguments << QStringLiteral("-bsp1");
    return arguments;
}

QStringList SevenZipCommand::extractListedArguments(const QString &archivePath, const QString &outputDir,
                                                    const QString &listFile)
{
    // "-i@": include only what the list file names; "-scsUTF-8": its charset.
    return extractArguments(archivePath, outputDir)
           << QStringLiteral("-scsUTF-8") << QStringLiteral("-i@") + QDir::toNativeSeparators(listFile);
}

QStringList SevenZipCommand::listArguments(const QString &archivePath)
{
    // "-slt" prints each entry as "Key = Value" lines; "--" ends the switches, so an archive path
    // starting with "-" is not read as one.
    return {QStringLiteral("l"), QStringLiteral("-slt"), QStringLiteral("-sccUTF-8"), QStringLiteral("--"),
            QDir::toNativeSeparators(archivePath)};
}

} // namespace Orvane
