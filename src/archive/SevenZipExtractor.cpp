/*
 * Runs one 7-Zip process at a time and turns its output into signals. Standard output goes through
 * m_parser to progress, and standard error is kept up to MaxErrorTextBytes. The run ends with
 * either finished, or failed with an exit code and a text. start cancels any earlier run, and
 * cancel disconnects the process before killing it, so a cancelled run emits nothing more.
 */
#include "archive/SevenZipExtractor.h"

#include <QDebug>
#include <QFileInfo>

namespace Orvane {

SevenZipExtractor::SevenZipExtractor(QObject *parent)
    : QObject(parent)
{
}

SevenZipExtractor::~SevenZipExtractor()
{
    cancel();
}

bool SevenZipExtractor::start(const QString &program, const QStringList &arguments)
{
    // Clears the previous run's state; a missing program returns false without emitting any
    // signal.
    cancel();
    m_program = program;
    m_arguments = arguments;
    m_standardError.clear();
    m_parser.reset();
    if (!QFileInfo(program).isFile()) {
        m_errorString = QStringLiteral("archiver not found: ") + program;
        return false;
    }
    m_errorString.clear();

    // Parented to the extractor, so it is deleted with it as well.
    auto *process = new QProcess(this);
    m_process = process;
    process->setProcessChannelMode(QProcess::SeparateChannels);
    // With its input at the null device, 7-Zip cannot block waiting on a prompt.
    process->setStandardInputFile(QProcess::nullDevice());
    connect(process, &QProcess::readyReadStandardOutput, this, &SevenZipExtractor::onReadyReadOutput);
    connect(process, &QProcess::readyReadStandardError, this, &SevenZipExtractor::onReadyReadError);
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &SevenZipExtractor::onFinished);
    connect(process, &QProcess::errorOccurred, this, &SevenZipExtractor::onErrorOccurred);
    qDebug().noquote() << "archiver:" << program << arguments.join(QLatin1Char(' '));
    process->start(program, arguments, QIODevice::ReadOnly);
    return true;
}

bool SevenZipExtractor::isRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

void SevenZipExtractor::cancel()
{
    if (!m_process)
        return;
    QProcess *process = m_process;
    // Disconnecting first keeps the kill from reaching onFinished and emitting failed.
    process->disconnect(this);
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        // Waits at most five seconds for the killed process to end.
        process->waitForFinished(5000);
    }
    dropProcess();
}

QString SevenZipExtractor::program() const
{
    return m_program;
}

QStringList SevenZipExtractor::arguments() const
{
    return m_arguments;
}

QString SevenZipExtractor::errorString() const
{
    return m_errorString;
}

QString SevenZipExtractor::standardError() const
{
    return QString::fromLocal8Bit(m_standardError);
}

void SevenZipExtractor::onReadyReadOutput()
{
    if (!m_process)
        return;
    const int percent = m_parser.feed(m_process->readAllStandardOutput());
    if (percent >= 0)
        emit progress(percent);
}

void SevenZipExtractor::onReadyReadError()
{
    if (!m_process)
        return;
    const QByteArray chunk = m_process->readAllStandardError();
    // Once the buffer holds MaxErrorTextBytes, the count is zero and later chunks add nothing.
    m_standardError.append(chunk.left(MaxErrorTextBytes - m_standardError.size()));
}

void SevenZipExtractor::onFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    // Reads output that arrived after the last ready-read signal, before the process is dropped.
    onReadyReadOutput();
    onReadyReadError();
    // Taken before dropProcess, which clears m_process.
    m_errorString = m_process ? m_process->errorString() : QString();
    dropProcess();
    if (exitStatus == QProcess::NormalExit && exitCode == 0)
        emit finished();
    else
        emit failed(exitStatus == QProcess::NormalExit ? exitCode : -1, failureText());
}

void SevenZipExtractor::onErrorOccurred(QProcess::ProcessError error)
{
    // Only a start that never happened ends the run here; every other error
    // is followed by finished().
    if (error != QProcess::FailedToStart || !m_process)
        return;
    m_errorString = m_process->errorString();
    dropProcess();
    emit failed(-1, failureText());
}

QString SevenZipExtractor::failureText() const
{
    const QString text = standardError().trimmed();
    // 7-Zip's own error text takes precedence over QProcess's error string.
    return text.isEmpty() ? m_errorString : text;
}

void SevenZipExtractor::dropProcess()
{
    if (!m_process)
        return;
    m_process->disconnect(this);
    // deleteLater, because this can run inside one of the process's own signal handlers.
    m_process->deleteLater();
    m_process = nullptr;
}

} // namespace Orvane
