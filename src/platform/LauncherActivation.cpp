/*
 * Lets a second launcher ask the running one to show itself, over a per-user local socket. The
 * running launcher calls listen and accepts connections. It emits activationRequested and answers
 * only for the exact request line, and aborts a socket that sends anything else. A peer that sends
 * nothing is dropped after five seconds. askRunningLauncher is the client side: it connects, sends
 * the request and waits for the answer within one deadline.
 */
#include "platform/LauncherActivation.h"

#include "platform/Platform.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

namespace Orvane {

namespace {
const QByteArray kRequest = QByteArrayLiteral("show\n");
const QByteArray kAnswer = QByteArrayLiteral("ok\n");
// Anything longer than the request is not ours.
constexpr int kMaxRequest = 16;
// A peer that connects and says nothing does not keep its socket.
constexpr int kPeerTimeoutMs = 5000;
} // namespace

LauncherActivation::LauncherActivation(const QString &key, QObject *parent)
    : QObject(parent)
    , m_name(Platform::userLocalServerName(key))
    , m_server(new QLocalServer(this))
{
    // Only the current user may connect to the socket.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &LauncherActivation::onNewConnection);
}

LauncherActivation::~LauncherActivation()
{
    m_server->close();
}

bool LauncherActivation::listen()
{
    // Called only by the launcher that holds the single-instance token: a
    // socket file still there belongs to one that was killed.
    QLocalServer::removeServer(m_name);
    if (m_server->listen(m_name))
        return true;
    qWarning().noquote() << "no activation channel at" << m_name << ":" << m_server->errorString();
    return false;
}

void LauncherActivation::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onRequest(socket); });
        // The socket is the timer's context, so a socket already deleted after disconnecting never
        // reaches this callback.
        QTimer::singleShot(kPeerTimeoutMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        // Data that arrived before the readyRead connection was made may not signal again, so it
        // is handled at once.
        if (socket->bytesAvailable() > 0)
            onRequest(socket);
    }
}

void LauncherActivation::onRequest(QLocalSocket *socket)
{
    // A partial request waits for the next readyRead; for example, two bytes "sh" are fewer than
    // the five needed.
    if (socket->bytesAvailable() < kRequest.size())
        return;
    // Reads at most kMaxRequest bytes, so a longer message cannot equal kRequest and is aborted.
    const QByteArray request = socket->read(kMaxRequest);
    if (request != kRequest) {
        socket->abort();
        return;
    }
    emit activationRequested();
    socket->write(kAnswer);
    socket->flush();
    socket->disconnectFromServer();
}

bool LauncherActivation::askRunningLauncher(const QString &key, int timeoutMs)
{
    // One deadline covers connecting, writing and reading, so the whole call waits no longer than
    // timeoutMs.
    const QDeadlineTimer deadline(timeoutMs);
    Platform::allowForegroundHandover();
    QLocalSocket socket;
    socket.connectToServer(Platform::userLocalServerName(key));
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return false;
    socket.write(kRequest);
    if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
        return false;
    QByteArray answer;
    // The answer may arrive in pieces; they are collected until three bytes are in or the deadline
    // passes.
    while (answer.size() < kAnswer.size() && !deadline.hasExpired()) {
        if (!socket.waitForReadyRead(int(deadline.remainingTime())))
            break;
        answer += socket.read(kMaxRequest);
    }
    return answer == kAnswer;
}

} // namespace Orvane
