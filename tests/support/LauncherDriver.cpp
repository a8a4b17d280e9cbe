/*
 * Drives a launcher started from the sandbox through its standard streams. start adds the
 * window-driver variable and the extra variables. send writes one command line and collects
 * standard output until a whole line has arrived. waitFor polls the state until a predicate holds.
 * Output past the first line stays in m_pending for the next reply, so replies are matched to
 * commands in order.
 */
#include "LauncherDriver.h"

#include "LauncherSandbox.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QProcess>
#include <QTimer>

LauncherDriver::LauncherDriver(LauncherSandbox &sandbox)
    : m_sandbox(sandbox)
{
}

void LauncherDriver::setEnvironment(const QString &name, const QString &value)
{
    // Applies only to processes started afterwards. Variables are inserted in order, so a later
    // one with the same name wins.
    m_extra.append({name, value});
}

QProcess *LauncherDriver::start(const QStringList &args)
{
    // Runs after the sandbox's defaults are set, so it can replace the platform setting and the
    // channel mode.
    m_process = m_sandbox.launch(args, QString(), [this](QProcess *process) {
        QProcessEnvironment env = process->processEnvironment();
        env.insert(QStringLiteral("ORVANE_WINDOW_DRIVER"), QStringLiteral("1"));
        // A real X window when the tests run under Xvfb.
        if (env.contains(QStringLiteral("DISPLAY")))
            env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        for (const auto &variable : qAsConst(m_extra))
            env.insert(variable.first, variable.second);
        process->setProcessEnvironment(env);
        // Replies on standard output; the launcher's own output stays visible.
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    });
    return m_process;
}

QJsonObject LauncherDriver::send(const QString &command, int timeoutMs)
{
    if (!m_process || m_process->state() != QProcess::Running)
        return {};
    m_process->write(command.toUtf8() + '\n');
    QElapsedTimer clock;
    clock.start();
    // Each pass wakes on new output, on exit, or after 200 ms, so the timeout and the process
    // state are checked at least that often.
    while (!m_pending.contains('\n')) {
        if (m_process->state() != QProcess::Running || clock.elapsed() > timeoutMs)
            return {};
        QEventLoop loop;
        QTimer::singleShot(200, &loop, &QEventLoop::quit);
        QObject::connect(m_process, &QProcess::readyReadStandardOutput, &loop, &QEventLoop::quit);
        QObject::connect(m_process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop,
                         &QEventLoop::quit);
        loop.exec();
        m_pending += m_process->readAllStandardOutput();
    }
    const int end = m_pending.indexOf('\n');
    const QJsonObject reply = QJsonDocument::fromJson(m_pending.left(end)).object();
    // Any text after the first line is kept for the following send.
    m_pending.remove(0, end + 1);
    return reply;
}

bool LauncherDriver::waitFor(const std::function<bool(const QJsonObject &)> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        const QJsonObject now = state();
        if (!now.isEmpty())
            m_last = now;
        if (!now.isEmpty() && done(now))
            return true;
        // Uses m_process directly, so start must have been called before waitFor.
        if (m_process->state() != QProcess::Running)
            return false;
        QEventLoop loop;
        QTimer::singleShot(250, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return false;
}
