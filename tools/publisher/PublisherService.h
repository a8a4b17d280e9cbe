#pragma once

#include "ContentLayout.h"
#include "FaultSwitches.h"
#include "NginxCdn.h"
#include "ReportLog.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <memory>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace OrvaneTest {
class TestHttpServer;
}

namespace Orvane {
class SignedQuery;
}

namespace OrvanePublisher {

using Orvane::SignedQuery;

struct ServiceOptions
{
    QString contentDir;
    quint16 port = 0; // 0 = a free port
    QString reportsFile; // empty = <content>/logs/reports.jsonl
    bool nginxCdn = false; // serve the CDN folder with nginx instead
    quint16 nginxPort = 0; // 0 = a free port
    qint64 maxSkewSeconds = 0; // > 0: refuse signed times further from now
    // Players' launchers and anyone else reach this service: a request must
    // arrive whole within this time, and a body above the limit is refused
    // (reports travel in the query, so no legitimate body comes near it).
    int requestTimeoutSeconds = 10;
    qint64 maxRequestBodyBytes = 4 * 1024 * 1024;
};

// The launcher's counterpart on 127.0.0.1: the configuration server, the
// logging service, the CDN (game manifest, package files, launcher version
// file and package) and the news page, all on one port, with fault switches
// for testers. Requests are answered on the HTTP library's threads; the object
// itself lives on the thread of the event loop that runs the service.
class PublisherService : public QObject
{
    Q_OBJECT
public:
    explicit PublisherService(const ServiceOptions &options, QObject *parent = nullptr);
    ~PublisherService() override;

    bool start(QString *error);
    void stop();

    bool isOnline() const;
    quint16 port() const { return m_port; }
    QString baseUrl() const;
    QString cdnBaseUrl() const;
    QString reportsFile() const { return m_reports.path(); }
    FaultSwitches *faults() { return &m_faults; }
    QJsonObject status() const;

    QJsonObject configReply() const;

signals:
    void onlineChanged(bool online);

private slots:
    void applyTransferFaults();
    void goOffline(int seconds, int delaySeconds);
    void comeBack();

private:
    bool startServer(QString *error);
    void registerRoutes(OrvaneTest::TestHttpServer *server);
    void handleConfig(const httplib::Request &request, httplib::Response &response);
    void handleReport(Route route, const httplib::Request &request, httplib::Response &response);
    void handleDocument(Route route, const QString &file, const httplib::Request &request, httplib::Response &response);
    void handleControl(const httplib::Request &request, httplib::Response &response);
    void handleFaultControl(const httplib::Request &request, httplib::Response &response);
    // On a worker thread: returns once the service's thread has applied the
    // fault changes made so far to the routes.
    void waitForFaultsApplied();
    bool refuseUnsigned(SignedQuery &query, const httplib::Request &request, httplib::Response &response);
    bool answerInjectedError(Route route, httplib::Response &response);
    static void replyJson(httplib::Response &response, int status, const QJsonObject &body);
    static void replyMessage(httplib::Response &response, int status, const QString &message);

    ServiceOptions m_options;
    ContentLayout m_layout;
    ReportLog m_reports;
    FaultSwitches m_faults;
    NginxCdn m_nginx;
    std::unique_ptr<OrvaneTest::TestHttpServer> m_server;
    quint16 m_port = 0;
    bool m_stopped = true;
};

} // namespace OrvanePublisher
