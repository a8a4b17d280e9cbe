/*
 * Finds this process's accepted TCP sockets on one local port by walking its open descriptors
 * under /proc/self/fd, and shuts each one down so threads blocked on them return.
 */
#include "ConnectionReaper.h"

#include <QDir>

#include <netinet/in.h>
#include <sys/socket.h>

namespace OrvaneTest {

namespace {

bool isAcceptedOnPort(int fd, quint16 port)
{
    sockaddr_storage address{};
    socklen_t size = sizeof(address);
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        return false;
    quint16 localPort = 0;
    if (address.ss_family == AF_INET)
        localPort = ntohs(reinterpret_cast<sockaddr_in *>(&address)->sin_port);
    else if (address.ss_family == AF_INET6)
        localPort = ntohs(reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port);
    if (localPort != port)
        return false;
    int listening = 0;
    socklen_t flagSize = sizeof(listening);
    // A listening socket has the same local port, so SO_ACCEPTCONN keeps it out and only
    // non-listening sockets count.
    return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flagSize) == 0 && !listening;
}

} // namespace

int ConnectionReaper::shutdownAccepted(quint16 port)
{
    int count = 0;
    const QStringList entries =
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool ok = false;
        const int fd = entry.toInt(&ok);
        // Entries that are not numbers or not sockets fail here and are skipped, and only
        // successful shutdowns are counted.
        if (ok && isAcceptedOnPort(fd, port) && ::shutdown(fd, SHUT_RDWR) == 0)
            ++count;
    }
    return count;
}

} // namespace OrvaneTest
