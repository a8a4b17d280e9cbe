#pragma once

#include <QList>
#include <QMap>
#include <QNetworkReply>
#include <QObject>
#include <QString>

#include "netqt/HttpRequest.h"

namespace NetQt {

class HttpResponse;

// Runs a file download: a probe request learns name, length and range support, the
// decision picks where to continue, then the transfer reports through the caller's response.
class HttpDownloader : public QObject
{
    Q_OBJECT
public:
    HttpDownloader(const HttpRequest &request, QObject *parent);

    HttpResponse *exec();

    // The file-name part of a name suggested by a server or a URL, or an empty text
    // when nothing safe is left (a name must never leave the caller's folder).
    static QString safeFileName(const QString &suggested);

private slots:
    void onResponse(QNetworkReply::NetworkError code);
    void onHead(QList<QNetworkReply::RawHeaderPair> headerForPair);
    void onHead(QMap<QString, QString> headerForMap);
    void onReadyRead(QNetworkReply *reply);
    void onProbeFinished(QNetworkReply *reply);

private:
    static bool isSuccess(const QNetworkReply *reply);
    void sendProbe();
    void takeHeaders(QNetworkReply *reply);
    void decide();
    void resolveTargetName();
    void checkExistingFile();
    void announceComplete();
    void proceed();
    void startTransfer();
    void reportTransferRefused();

    HttpRequest m_request;
    bool m_rangeSupported = false;
    QString m_fileName;
    qint64 m_contentLength = 0;
    QList<QNetworkReply::RawHeaderPair> m_headerList;
    QMap<QString, QString> m_headerMap;
    HttpResponse *m_response = nullptr;

    bool m_lengthKnown = false;
    bool m_probeAnswered = false;
    bool m_decided = false;
    bool m_complete = false;
    bool m_proceeded = false;
    bool m_probing = false;
    bool m_proceedPending = false;
};

} // namespace NetQt
