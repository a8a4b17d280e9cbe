/*
 * On POSIX systems, turns SIGINT and SIGTERM into an orderly QCoreApplication::quit. The handler
 * writes a byte to one end of a socket pair, and the event loop reads it from the other end. On
 * Windows both functions do nothing.
 */
#include "platform/SignalQuitter.h"

#include <QCoreApplication>

#ifndef Q_OS_WIN
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace Orvane {

#ifndef Q_OS_WIN
namespace {

int g_signalPipe[2] = {-1, -1};
bool g_quitRequested = false;

void onSignal(int)
{
    const char byte = 1;
    // Only async-signal-safe work here; the event loop does the rest.
    [[maybe_unused]] const auto written = ::write(g_signalPipe[0], &byte, 1);
}

} // namespace
#endif

void SignalQuitter::install()
{
#ifndef Q_OS_WIN
    // A second call, or a failed socketpair, changes nothing. The application object must already
    // exist, because the notifier is parented to it.
    if (g_signalPipe[0] >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, QCoreApplication::instance(), [] {
        char byte = 0;
        [[maybe_unused]] const auto got = ::read(g_signalPipe[1], &byte, 1);
        g_quitRequested = true;
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

bool SignalQuitter::quitRequested()
{
#ifndef Q_OS_WIN
    return g_quitRequested;
#else
    return false;
#endif
}

} // namespace Orvane
