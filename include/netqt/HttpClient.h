#pragma once

#include <QNetworkAccessManager>

#include "netqt/HttpBlocker.h"
#include "netqt/HttpDownloader.h"
#include "netqt/HttpRequest.h"
#include "netqt/HttpResponse.h"
#include "netqt/HttpResponseTimeout.h"

namespace NetQt {

// The network access manager requests are sent through. Every user owns one; the
// file downloader's probes share the process-wide instance().
class HttpClient : public QNetworkAccessManager
{
    Q_OBJECT
public:
    explicit HttpClient(QObject *parent = nullptr);
    ~HttpClient() override;

    HttpRequest get(const QString &url);

    static HttpClient &instance();
};

} // namespace NetQt
