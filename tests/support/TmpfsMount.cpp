/*
 * Mounts a tmpfs of the given size on a temporary folder by running the system mount tool, can
 * fill it to the last byte or remount it read-only, and unmounts it when destroyed, but only if
 * mount() succeeded. Every outside command goes through run(), which allows 30 seconds and accepts
 * only a normal exit with code 0.
 */
#include "TmpfsMount.h"

#include <QFile>
#include <QProcess>

#include <unistd.h>

TmpfsMount::TmpfsMount(const QString &size)
    : m_size(size)
{
}

TmpfsMount::~TmpfsMount()
{
    if (m_mounted)
        run({QStringLiteral("umount"), QStringLiteral("-l"), m_dir.path()});
}

bool TmpfsMount::isRoot()
{
    return ::geteuid() == 0;
}

bool TmpfsMount::run(const QStringList &arguments, QString *error)
{
    QProcess process;
    // Merged channels put the tool's error output into the error text.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(arguments.first(), arguments.mid(1));
    const bool ok =
        process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!ok && error)
        *error = arguments.join(QLatin1Char(' ')) + QStringLiteral(": ") + QString::fromLocal8Bit(process.readAll()) +
                 process.errorString();
    return ok;
}

bool TmpfsMount::mount(QString *error)
{
    if (!m_dir.isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    m_mounted = run({QStringLiteral("mount"), QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                     QStringLiteral("size=") + m_size, QStringLiteral("tmpfs"), m_dir.path()},
                    error);
    return m_mounted;
}

bool TmpfsMount::fill()
{
    QFile filler(filePath(QStringLiteral("filler")));
    // Unbuffered, so every write goes straight to the file system and a refusal shows in that
    // write's return value.
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return false;
    const QByteArray block(4096, '\0');
    while (filler.write(block) == block.size()) { }
    // Single bytes take what a partial block left.
    while (filler.write("x", 1) == 1) { }
    return true;
}

bool TmpfsMount::remountReadOnly()
{
    return run({QStringLiteral("mount"), QStringLiteral("-o"), QStringLiteral("remount,ro"), m_dir.path()});
}
