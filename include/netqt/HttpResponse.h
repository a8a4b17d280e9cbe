/*
 * Declares the object that sits between one QNetworkReply and its users. Private slots take the
 * reply's own signals, and public signals announce each event in several overloads (bare, with the
 * reply, with the body, with a map or error text), so a receiver can pick the shape it needs.
 * Private helpers handle the rest: wiring the reply and the request's callbacks, time-outs, body
 * limits, aborts and the download file. The request is kept by value in m_request.
 */
#pragma once

#include <QAuthenticator>
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QMap>
#include <QMetaMethod>
#include <QNetworkReply>
#include <QObject>
#include <QSslError>
#include <QSslPreSharedKeyAuthenticator>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include "netqt/HttpRequest.h"

namespace NetQt {

// Only a pointer to the time-out object is kept (m_timeout), so a forward declaration is enough
// here.
class HttpResponseTimeout;

// Turns one Qt reply into signals and registered callbacks, and applies the request's
// retry, repeat, time-out, authentication and file-writing rules. It is a child of its
// reply and releases the reply when done, unless a QNetworkReply* receiver took it.
class HttpResponse : public QObject
{
    Q_OBJECT
public:
    HttpResponse(const HttpRequest &request, QObject *parent);
    ~HttpResponse() override;

    void setHttpRequest(const HttpRequest &request);

    const HttpRequest &request() const;
    QNetworkReply *reply() const;
    QString dump() const;

    // Static, so it needs no response object: it takes the reply's raw header pairs and returns a
    // name-to-value map, the same type the QMap overload of head() carries.
    static QMap<QString, QString> headerMap(const QList<QNetworkReply::RawHeaderPair> &pairs);

signals:
    // Most signals share a name with other overloads. Taking the address of one, for connect() or
    // hasReceivers(), needs qOverload or a static_cast to the wanted parameter list.
    void replyChanged(QNetworkReply *reply);
    void finished(QNetworkReply *reply);
    void finished();
    void finished(QByteArray result);
    void finished(QVariantMap resultMap);
    void downloadProgress(qint64, qint64);
    void uploadProgress(qint64, qint64);
    void error(QByteArray error);
    void error();
    void error(QNetworkReply::NetworkError error);
    void error(QNetworkReply *reply);
    void timeout();
    void timeout(QNetworkReply *reply);
    void readyRead(QNetworkReply *reply);
    void downloadFileNameChanged(QString fileName);
    void downloadFileFinished();
    void downloadFileFinished(QString file);
    void downloadFileError();
    void downloadFileError(QString errorString);
    void encrypted();
    void metaDataChanged();
    void preSharedKeyAuthenticationRequired(QSslPreSharedKeyAuthenticator *authenticator);
    void redirectAllowed();
    void redirected(QUrl url);
    void sslErrors(QList<QSslError> errors);
    void retried();
    void repeated();
    void authenticationRequired(QAuthenticator *authentication);
    void authenticationRequireFailed();
    void authenticationRequireFailed(QNetworkReply *);
    void head(QList<QNetworkReply::RawHeaderPair>);
    void head(QMap<QString, QString>);
    void downloadFileProgress(qint64 bytesReceived, qint64 bytesTotal);

private slots:
    void onFinished();
    void onError(QNetworkReply::NetworkError error);
    void onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void onUploadProgress(qint64 bytesSent, qint64 bytesTotal);
    void onTimeout();
    void onReadyRead();
    void onReadOnceReplyHeader();
    void onEncrypted();
    void onMetaDataChanged();
    void onPreSharedKeyAuthenticationRequired(QSslPreSharedKeyAuthenticator *authenticator);
    void onRedirectAllowed();
    void onRedirected(QUrl url);
    void onSslErrors(QList<QSslError> errors);
    void onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator);
    void onHandleHead();
    void onIdleTimeout();

private:
    // True while at least one receiver is connected to `signal`, a pointer to one of this class's
    // signals. For an overloaded name the overload must already be chosen, or
    // QMetaMethod::fromSignal cannot deduce the template argument.
    template<typename Signal> bool hasReceivers(Signal signal) const
    {
        return isSignalConnected(QMetaMethod::fromSignal(signal));
    }

    void armTimeout(int timeoutMs);
    void connectReply(QNetworkReply *reply);
    void connectCallbacks(const HttpRequest &request);
    int connectCallback(int kind, const QString &key, const QVariant &value, int logLevel);
    void waitForReply(QNetworkReply *reply);
    void releaseReply();
    void handOverReply();
    void repeatIfWanted();
    void fail(QNetworkReply::NetworkError code, const QString &text);
    bool isTruncated(QNetworkReply *reply) const;
    void retry();
    QString errorText(QNetworkReply::NetworkError code) const;

    void armIdleTimer(QNetworkReply *reply, int idleTimeoutMs);
    void limitBody(QNetworkReply *reply, qint64 maxBytes);
    void refuseUnaskedEncoding(QNetworkReply *reply);
    void abortTransfer(QNetworkReply::NetworkError code, const QString &text, bool restartFromZero);
    void endAbortedTransfer();
    void restartFromZero();
    // Static and const on the reply, so it cannot change the response's state. It builds its text
    // only from the reply and the expected start offset and total length.
    static QString rangeMismatch(const QNetworkReply *reply, qint64 expectedStart, qint64 expectedTotal);

    void openDownloadFile();
    void writeDownloadData();
    bool takeDownloadRest(QNetworkReply *reply);
    void finishDownloadFile();
    void failDownloadFile(const QString &errorText);
    void reportDownloadFileError(const QString &message);
    QString downloadUrlText() const;

    // A copy, not a reference, so the request's settings stay available after the caller's
    // HttpRequest is gone.
    HttpRequest m_request;
    // The download's target file. As a member it is closed by QFile's destructor at the latest
    // when the response is destroyed.
    QFile m_downloadFile;
    qint32 m_retriesLeft = 0;
    qint32 m_authCount = 0;
    bool m_headHandled = false;

    HttpResponseTimeout *m_timeout = nullptr;
    bool m_callbacksConnected = false;
    bool m_fileOpenAttempted = false;
    bool m_replyHandedOver = false;
    bool m_replyReleased = false;
    bool m_waiting = false;
    bool m_releasePending = false;
    // A 64-bit count, so bodies beyond 2 GiB do not overflow it.
    qint64 m_replyBytes = 0;
    bool m_writeFailed = false;

    // A transfer this response gave up itself (silence, a range that does not fit the
    // file): why, and whether it starts over from an empty file instead of failing.
    QTimer *m_idleTimer = nullptr;
    bool m_aborted = false;
    QNetworkReply::NetworkError m_abortCode = QNetworkReply::NoError;
    QString m_abortText;
    bool m_restartFromZero = false;
};

} // namespace NetQt
