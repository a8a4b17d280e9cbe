/*
 * Runs the 7-Zip command line to create and extract archives. The constructor resolves the program
 * once. pack and unpack only build argument lists for run, which executes the child synchronously
 * with a time limit and turns any failure into text in *error.
 */
#include "Archiver.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace OrvanePublisher {

namespace {
// Ten minutes in milliseconds for one 7-Zip run.
constexpr int kArchiverTimeoutMs = 10 * 60 * 1000;
}

// An executable path becomes absolute; other names are searched on PATH. If nothing is found,
// m_program stays empty and every run fails with a message.
Archiver::Archiver(const QString &program)
{
    if (program.isEmpty()) {
        m_program = findDefault();
    } else if (QFileInfo(program).isExecutable()) {
        m_program = QFileInfo(program).absoluteFilePath();
    } else {
        m_program = QStandardPaths::findExecutable(program);
    }
}

QString Archiver::findDefault()
{
    const QString modern = QStandardPaths::findExecutable(QStringLiteral("7zz"));
    return modern.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("7z")) : modern;
}

bool Archiver::pack(const QString &archive, const QString &workDir, const QStringList &entries, qint64 volumeBytes,
                    QString *error, const QString &method) const
{
    // -mx=1 picks the fastest compression level; -bd turns off the progress indicator.
    QStringList arguments{QStringLiteral("a"), QStringLiteral("-t7z"), QStringLiteral("-mx=1"), QStringLiteral("-bd")};
    if (!method.isEmpty())
        arguments << QStringLiteral("-m0=") + method;
    // For example, 52428800 gives -v52428800b; zero or less gives a single archive.
    if (volumeBytes > 0)
        arguments << QStringLiteral("-v%1b").arg(volumeBytes);
    // "--" ends the switches: an entry named like a switch stays a file name.
    arguments << QStringLiteral("--") << QFileInfo(archive).absoluteFilePath() << entries;
    return run(arguments, workDir, error);
}

bool Archiver::unpack(const QString &archive, const QString &outDir, QString *error) const
{
    // -y answers yes to prompts, so existing files in outDir are overwritten.
    return run(
        {QStringLiteral("x"), archive, QStringLiteral("-o") + outDir, QStringLiteral("-y"), QStringLiteral("-bd")},
        QString(), error);
}

bool Archiver::run(const QStringList &arguments, const QString &workDir, QString *error) const
{
    if (m_program.isEmpty()) {
        *error = QStringLiteral("no 7-Zip command found (install 7zip or p7zip-full)");
        return false;
    }
    QProcess process;
    process.setProgram(m_program);
    process.setArguments(arguments);
    if (!workDir.isEmpty())
        process.setWorkingDirectory(workDir);
    // Merged channels let the error message quote what 7-Zip printed on either stream.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted()) {
        *error = QStringLiteral("%1 did not start: %2").arg(m_program, process.errorString());
        return false;
    }
    if (!process.waitForFinished(kArchiverTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        *error = QStringLiteral("%1 did not finish in time").arg(m_program);
        return false;
    }
    // A crash counts as failure whatever the exit code reads.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = QStringLiteral("%1 %2 failed with exit code %3:\n%4")
                     .arg(m_program, arguments.join(QLatin1Char(' ')))
                     .arg(process.exitCode())
                     .arg(QString::fromLocal8Bit(process.readAll()).trimmed());
        return false;
    }
    return true;
}

} // namespace OrvanePublisher
