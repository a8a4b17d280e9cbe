#pragma once

#include "reporting/LauncherTypes.h"

#include <QMap>
#include <QString>
#include <QUrl>
#include <memory>

namespace NetQt {
class HttpClient;
}

namespace Orvane {

// Reports how far each start-up got, and every failure on the way, to the
// publisher's logging service as signed GET requests. Progress reports are
// fire-and-forget; failure reports wait for their reply (bounded, see
// kFailureReportTimeoutMs) so that the report leaves before the launcher acts
// on the failure, e.g. by exiting.
class LaunchStepLogger
{
public:
    static constexpr int kFailureReportTimeoutMs = 5000;
    static const QString kStepLogPath;
    static const QString kBugLogPath;

    LaunchStepLogger(const QString &uuid = QString(), int pfId = -1, int channelId = -1, quint64 launcherVersion = 0,
                     quint64 gameVersion = 0);
    LaunchStepLogger(const LaunchStepLogger &other);
    // Copies the identity and the time of the latest report; the step and the
    // HTTP client stay with this object.
    LaunchStepLogger &operator=(const LaunchStepLogger &other);
    ~LaunchStepLogger();

    void logStep(const LaunchStep &step);
    void logErrorStep(const LaunchStep &step, const ErrorCode &code, const QString &content, const QString &detail,
                      const QString &errorUrl);

    // Scheme and host of the logging service, in front of the two endpoint paths.
    void setServiceBaseUrl(const QString &baseUrl);
    QString serviceBaseUrl() const { return m_serviceBaseUrl; }

    void setGameVersion(quint64 version) { m_gameVersion = version; }
    QString uuid() const { return m_uuid; }
    int pfId() const { return m_pfId; }
    int channelId() const { return m_channelId; }
    quint64 launcherVersion() const { return m_launcherVersion; }
    quint64 gameVersion() const { return m_gameVersion; }

private:
    QMap<QString, QString> buildRecord(const LaunchStep &step);
    void sendToServer(const QUrl &url, bool block);
    QUrl endpoint(const QString &path) const;
    NetQt::HttpClient *client();

    QString m_uuid;
    int m_pfId = -1;
    int m_channelId = -1;
    quint64 m_launcherVersion = 0;
    quint64 m_gameVersion = 0;
    QString m_systemName;
    QString m_systemType;
    QString m_systemVersion;
    quint64 m_lastReportTime = 0;
    QString m_serviceBaseUrl;
    int m_step = 0;
    std::unique_ptr<NetQt::HttpClient> m_client;
};

} // namespace Orvane
