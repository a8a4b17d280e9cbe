/*
 * A network access manager that builds GET requests bound to itself; instance() gives one
 * process-wide client, created on first use.
 */
#include "netqt/HttpClient.h"

namespace NetQt {

HttpClient::HttpClient(QObject *parent)
    : QNetworkAccessManager(parent)
{
}

HttpClient::~HttpClient() = default;

HttpRequest HttpClient::get(const QString &url)
{
    HttpRequest request(QNetworkAccessManager::GetOperation, this);
    request.url(url);
    return request;
}

HttpClient &HttpClient::instance()
{
    static HttpClient client(nullptr);
    return client;
}

} // namespace NetQt
