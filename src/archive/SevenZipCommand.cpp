#include "archive/SevenZipCommand.h"

#include "Platform.h"

#include <QDir>

namespace Orvane {

QString SevenZipCommand::programPath(const QString &programDir)
{
    return QDir(programDir).filePath(Platform::executableName(QStringLiteral("7z")));
}

QStringList SevenZipCommand::extractArguments(const QString &archivePath, const QString &outputDir,
                                              Progress progress)
{
    QStringList arguments{QStringLiteral("x"), QDir::toNativeSeparators(archivePath),
                          QStringLiteral("-o") + QDir::toNativeSeparators(outputDir),
                          QStringLiteral("-y")};
    if (progress == Progress::ToStandardOutput)
        arguments << QStringLiteral("-bsp1");
    return arguments;
}

} // namespace Orvane
