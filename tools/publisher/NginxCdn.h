#pragma once

#include <QProcess>
#include <QString>

namespace OrvanePublisher {

// The CDN folder served by nginx from Debian instead of the built-in server:
// the real static file server, with its own HEAD, Range and
// "Accept-Ranges: bytes" answers. Runs as a child process with a generated
// configuration, its pid, logs and temporary files in one state folder, so it
// needs no system configuration and leaves nothing behind.
class NginxCdn
{
public:
    NginxCdn();
    ~NginxCdn();
    NginxCdn(const NginxCdn &) = delete;
    NginxCdn &operator=(const NginxCdn &) = delete;

    // Serves <contentRoot>/cdn/ as /cdn/ on 127.0.0.1:port (0 = a free port).
    bool start(const QString &contentRoot, const QString &stateDir, quint16 port, QString *error);
    void stop();
    quint16 port() const { return m_port; }
    QString baseUrl() const;

    static QString findProgram();
    static QByteArray configuration(const QString &contentRoot, const QString &stateDir, quint16 port);

private:
    bool waitUntilListening(int timeoutMs);
    static quint16 freePort();

    QProcess m_process;
    quint16 m_port = 0;
};

} // namespace OrvanePublisher
