/*
 * Mounts a tmpfs of the given size over a folder for the object's lifetime by running mount when
 * constructed and umount when destroyed, each as a child process.
 */
#include "TmpfsMount.h"

#include <QDir>
#include <QProcess>

namespace {

bool run(const QString &program, const QStringList &arguments, QString *error)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // Output channels are merged so the error text carries the tool's own message; a run past 30
    // s, a crash or a non-zero exit fails.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) + QStringLiteral(": ")
                 + QString::fromLocal8Bit(process.readAll()) + process.errorString();
        return false;
    }
    return true;
}

} // namespace

TmpfsMount::TmpfsMount(const QString &dir, const QString &size)
    : m_dir(dir)
{
    // The mount point is created first; if mount fails, mounted stays false and the error holds
    // the command line and its output.
    QDir().mkpath(dir);
    m_mounted = run(QStringLiteral("mount"),
                    {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), QStringLiteral("size=") + size,
                     QStringLiteral("tmpfs"), dir},
                    &m_error);
}

TmpfsMount::~TmpfsMount()
{
    if (m_mounted) {
        QString error;
        // -l detaches lazily, so the unmount goes ahead even while files are still open; its error
        // is dropped.
        run(QStringLiteral("umount"), {QStringLiteral("-l"), m_dir}, &error);
    }
}
