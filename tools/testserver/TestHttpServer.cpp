#include "TestHttpServer.h"

#include <httplib.h>

namespace OrvaneTest {

class TestHttpServer::Private {
public:
    quint16 m_port = 0;
};

TestHttpServer::TestHttpServer() : m_d(new Private) {}
TestHttpServer::~TestHttpServer() { stop(); }
bool TestHttpServer::start(quint16) { return false; }
void TestHttpServer::stop() {}
bool TestHttpServer::isRunning() const { return false; }
quint16 TestHttpServer::port() const { return m_d->m_port; }
QString TestHttpServer::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }
QString TestHttpServer::url(const QString& path) const { return baseUrl() + path; }
void TestHttpServer::serveBytes(const QString&, const QByteArray&, const FaultSpec&, const QByteArray&) {}
void TestHttpServer::serveFile(const QString&, const QString&, const FaultSpec&) {}
void TestHttpServer::serveDirectory(const QString&, const QString&, const FaultSpec&) {}
void TestHttpServer::setFault(const QString&, const FaultSpec&) {}
void TestHttpServer::removeRoute(const QString&) {}
void TestHttpServer::onRequest(const QByteArray&, const QString&, Handler) {}
QList<RecordedRequest> TestHttpServer::requests() const { return {}; }
QList<RecordedRequest> TestHttpServer::requestsFor(const QString&) const { return {}; }
int TestHttpServer::requestCount(const QString&) const { return 0; }
void TestHttpServer::clearRequests() {}

} // namespace OrvaneTest
