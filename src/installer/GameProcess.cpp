#include "installer/GameProcess.h"

#include "platform/Md5Hash.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

namespace Orvane {

GameProcess::GameProcess(QObject *parent)
    : QObject(parent)
{
}

GameProcess::~GameProcess()
{
    if (m_process)
        m_process->disconnect(this);
}

QString GameProcess::findExecutable(const QString &folder, const QString &md5)
{
    if (!Md5Hash::isHexDigest(md5))
        return QString();
    const QDir dir(folder);
    // Never a link: the game folder's program is what was unpacked there.
    const QStringList names = dir.entryList(QDir::Files | QDir::NoSymLinks, QDir::NoSort);
    for (const QString &name : names) {
        if (!name.endsWith(QLatin1String(".exe")))
            continue;
        const QString path = dir.absoluteFilePath(name);
        if (Md5Hash::fileMatches(path, md5))
            return path;
    }
    return QString();
}

void GameProcess::start(const QString &executable)
{
    auto *process = new QProcess(this);
    m_process = process;
    connect(process, &QProcess::started, this, &GameProcess::started);
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this, process](int exitCode, QProcess::ExitStatus exitStatus) {
                process->deleteLater();
                if (exitCode == 0 && exitStatus == QProcess::NormalExit) {
                    emit closed();
                    return;
                }
                // Qt's error text alone says "Unknown error" for an exit code.
                emit failed(exitStatus == QProcess::NormalExit
                                ? QStringLiteral("%1 (exit code %2)").arg(process->errorString()).arg(exitCode)
                                : QStringLiteral("%1 (crashed)").arg(process->errorString()));
            });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        // A game that never started sends no finished(): without this the
        // click would vanish without a trace.
        if (error != QProcess::FailedToStart)
            return;
        process->deleteLater();
        emit failed(process->errorString() + QStringLiteral(" (not started)"));
    });
    process->setWorkingDirectory(QFileInfo(executable).absolutePath());
    // Nobody reads what the game prints; kept in a pipe it would pile up in
    // the launcher's memory for as long as the game runs.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    qDebug().noquote() << "game:" << executable << "-single-instance";
    process->start(executable, QStringList{QStringLiteral("-single-instance")}, QIODevice::ReadWrite);
}

bool GameProcess::isRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

} // namespace Orvane
