#pragma once

#include <QNetworkAccessManager>

#include "downloader/HttpBlocker.h"
#include "downloader/HttpDownloader.h"
#include "downloader/HttpRequest.h"
#include "downloader/HttpResponse.h"
#include "downloader/HttpResponseTimeout.h"

namespace NetQt {

// The network access manager requests are sent through. Every user owns one; the
// file downloader's probes share the process-wide instance().
class HttpClient : public QNetworkAccessManager {
    Q_OBJECT
public:
    explicit HttpClient(QObject* parent = nullptr);
    ~HttpClient() override;

    HttpRequest get(const QString& url);

    static HttpClient& instance();
};

} // namespace NetQt
