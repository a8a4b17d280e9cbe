#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace Orvane {

// Brings the running launcher to the front when the player starts it again.
// The running one listens on a local socket that only its own user reaches;
// a later start asks it once and ends when it answers.
class LauncherActivation : public QObject
{
    Q_OBJECT
public:
    explicit LauncherActivation(const QString &key, QObject *parent = nullptr);
    ~LauncherActivation() override;

    // The running launcher: false when it cannot listen (a later start then
    // falls back to telling the player that it runs).
    bool listen();

    // A later start: true when the running launcher confirmed within
    // `timeoutMs` that it is coming to the front.
    static bool askRunningLauncher(const QString &key, int timeoutMs);

signals:
    void activationRequested();

private:
    void onNewConnection();
    void onRequest(QLocalSocket *socket);

    QString m_name;
    QLocalServer *m_server;
};

} // namespace Orvane
