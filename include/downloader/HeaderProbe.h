#pragma once

#include <QPointer>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

namespace Orvane {

// The HEAD request that tells the downloader a file's length, name and range
// support before any byte of it is fetched. One probe may be sent ahead for
// the next file while the current one downloads, over the same kept-alive
// connections, so that the next file starts without waiting for its probe.
class HeaderProbe
{
public:
    struct Result
    {
        bool ok = false;
        qint64 length = 0;
        bool acceptRanges = false;
        // Why the probe failed, for the failure report; empty when ok.
        QString problem;
    };

    explicit HeaderProbe(QNetworkAccessManager *manager);

    void setTimeout(int ms);
    int timeout() const;

    // Sends the probe for url now, unless one is already out.
    void probeAhead(const QUrl &url);
    // Waits for the probe of url (the one sent ahead when it was for url,
    // else a new one) and reads its headers. A server that accepts the
    // connection but does not answer within the timeout fails the probe.
    Result probe(const QUrl &url);

private:
    QNetworkReply *takeProbeAhead(const QUrl &url);
    QNetworkReply *headReply(const QUrl &url);
    static bool waitForReply(QNetworkReply *reply, int timeoutMs);
    static Result readHeaders(QNetworkReply *reply);

    QNetworkAccessManager *m_manager = nullptr;
    int m_timeout = 0;
    QPointer<QNetworkReply> m_ahead;
    QUrl m_aheadUrl;
};

} // namespace Orvane
