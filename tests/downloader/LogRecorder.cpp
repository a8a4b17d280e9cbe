/*
 * Captures Qt's message output into one global list behind a mutex, optionally passing each
 * message on to the handler it replaced, which the destructor reinstalls.
 */
#include "LogRecorder.h"

#include <QMutex>
#include <QMutexLocker>
#include <QtGlobal>

#include <cstdio>

namespace {

QMutex g_mutex;
QStringList g_lines;
QtMessageHandler g_previous = nullptr;
bool g_echo = false;

void record(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    {
        QMutexLocker lock(&g_mutex);
        // The lock covers only the append; forwarding happens outside it.
        g_lines.append(message);
    }
    if (g_echo && g_previous)
        g_previous(type, context, message);
}

} // namespace

LogRecorder::LogRecorder()
{
    g_echo = qEnvironmentVariableIntValue("ORVANE_TEST_ECHO") != 0;
    // Keeps the previous handler, both for echoing and for restoring on destruction.
    g_previous = qInstallMessageHandler(record);
}

LogRecorder::~LogRecorder()
{
    qInstallMessageHandler(g_previous);
}

QStringList LogRecorder::lines() const
{
    QMutexLocker lock(&g_mutex);
    return g_lines;
}

int LogRecorder::count(const QString &fragment) const
{
    int n = 0;
    // Works on a copy taken under the lock, so counting never holds the mutex.
    for (const QString &line : lines()) {
        if (line.contains(fragment))
            ++n;
    }
    return n;
}

bool LogRecorder::contains(const QString &fragment) const
{
    return count(fragment) > 0;
}

void LogRecorder::clear()
{
    QMutexLocker lock(&g_mutex);
    g_lines.clear();
}
