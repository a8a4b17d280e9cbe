#include "netqt/HttpResponse.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QMetaMethod>
#include <QPointer>
#include <QRegularExpression>
#include <QVector>

#include "netqt/HttpBlocker.h"
#include "netqt/HttpResponseTimeout.h"
#include "netqt/ReplySizeLimit.h"

namespace NetQt {

namespace {

const char *const kResponseDumpTemplate =
    "General: \n    Request URL: %{url} \n    Request Method: %{method} \n"
    "    Request Status: %{status}(%{statusString}) \nRequest Headers: \n%{requestHeaders} \n"
    "Response Headers: \n%{responseHeaders} \nRequest Body: \n%{requestBody}";
const char *const kIndent = "    ";
const int kLastCallbackKind = static_cast<int>(CallbackKind::DownloadFileNameChanged);

// One signal a callback kind may be connected to: its meta method for slot callbacks,
// and the function type (plus a typed connect) for std::function callbacks.
struct CallbackSignal
{
    QMetaMethod method;
    int functionType = 0;
    std::function<bool(HttpResponse *, const QVariant &)> connectFunction;
};

template<typename... Args> CallbackSignal callbackSignal(void (HttpResponse::*signal)(Args...))
{
    CallbackSignal entry;
    entry.method = QMetaMethod::fromSignal(signal);
    entry.functionType = qMetaTypeId<std::function<void(Args...)>>();
    entry.connectFunction = [signal](HttpResponse *response, const QVariant &value) {
        const auto function = value.value<std::function<void(Args...)>>();
        return function && static_cast<bool>(QObject::connect(response, signal, function));
    };
    return entry;
}

// The signals of each callback kind, in the order callbacks are tried against them.
const QVector<QVector<CallbackSignal>> &callbackSignals()
{
    using R = HttpResponse;
    static const QVector<QVector<CallbackSignal>> table = {
        {callbackSignal(qOverload<>(&R::finished)), callbackSignal(qOverload<QByteArray>(&R::finished)),
         callbackSignal(qOverload<QVariantMap>(&R::finished)),
         callbackSignal(qOverload<QNetworkReply *>(&R::finished))},
        {callbackSignal(qOverload<>(&R::error)), callbackSignal(qOverload<QByteArray>(&R::error)),
         callbackSignal(qOverload<QNetworkReply *>(&R::error)),
         callbackSignal(qOverload<QNetworkReply::NetworkError>(&R::error))},
        {callbackSignal(&R::downloadProgress)},
        {callbackSignal(&R::uploadProgress)},
        {callbackSignal(qOverload<QNetworkReply *>(&R::timeout)), callbackSignal(qOverload<>(&R::timeout))},
        {callbackSignal(&R::readyRead)},
        {callbackSignal(qOverload<>(&R::downloadFileFinished)),
         callbackSignal(qOverload<QString>(&R::downloadFileFinished))},
        {callbackSignal(qOverload<>(&R::downloadFileError)), callbackSignal(qOverload<QString>(&R::downloadFileError))},
        {callbackSignal(&R::encrypted)},
        {callbackSignal(&R::metaDataChanged)},
        {callbackSignal(&R::preSharedKeyAuthenticationRequired)},
        {callbackSignal(&R::redirectAllowed)},
        {callbackSignal(&R::redirected)},
        {callbackSignal(&R::sslErrors)},
        {callbackSignal(&R::retried)},
        {callbackSignal(&R::repeated)},
        {callbackSignal(&R::authenticationRequired)},
        {callbackSignal(qOverload<>(&R::authenticationRequireFailed)),
         callbackSignal(qOverload<QNetworkReply *>(&R::authenticationRequireFailed))},
        {callbackSignal(qOverload<QList<QNetworkReply::RawHeaderPair>>(&R::head)),
         callbackSignal(qOverload<QMap<QString, QString>>(&R::head))},
        {callbackSignal(&R::downloadFileProgress)},
        {callbackSignal(&R::downloadFileNameChanged)},
    };
    return table;
}

bool isMethodCode(const QString &key)
{
    return !key.isEmpty() && ((key.at(0).toLatin1() - '0') & 3) < 3;
}

QByteArray slotSignalSignature(const QMetaMethod &method)
{
    // moc spells qint64 as qlonglong; slot keys use the Qt type name.
    return QByteArray("2") + method.methodSignature().replace("qlonglong", "qint64");
}

} // namespace

HttpResponse::HttpResponse(const HttpRequest &request, QObject *parent)
    : QObject(parent)
    , m_request(request)
    , m_retriesLeft(request.m_retryCount)
{
    setHttpRequest(request);
}

HttpResponse::~HttpResponse() = default;

const HttpRequest &HttpResponse::request() const
{
    return m_request;
}

QNetworkReply *HttpResponse::reply() const
{
    return m_request.m_reply;
}

void HttpResponse::setHttpRequest(const HttpRequest &request)
{
    if (request.m_timeoutMs > 0)
        armTimeout(request.m_timeoutMs);
    QNetworkReply *reply = request.m_reply;
    if (reply)
        connectReply(reply);
    if (reply && request.m_download.enabled)
        armIdleTimer(reply, request.m_download.idleTimeoutMs);
    // A body read into memory (not a file, not a header-only reader) is limited.
    if (reply && !request.m_download.enabled && request.m_maxBodyBytes > 0) {
        limitBody(reply, request.m_maxBodyBytes);
        refuseUnaskedEncoding(reply);
    }
    // A download's response exists before its transfer does: its callbacks are connected
    // at once so that the downloader's own announcements reach them, and only once.
    if (!m_callbacksConnected && (reply || request.m_download.enabled)) {
        m_callbacksConnected = true;
        connectCallbacks(request);
    }
    QNetworkReply *previous = m_request.m_reply;
    m_request = request;
    if (reply != previous)
        emit replyChanged(reply);
    if (reply && request.m_blocking)
        waitForReply(reply);
}

void HttpResponse::armTimeout(int timeoutMs)
{
    delete m_timeout;
    m_timeout = new HttpResponseTimeout(this, timeoutMs);
}

void HttpResponse::connectReply(QNetworkReply *reply)
{
    connect(reply, &QNetworkReply::finished, this, &HttpResponse::onFinished);
    connect(reply, &QNetworkReply::finished, this, &HttpResponse::onHandleHead);
    connect(reply, &QNetworkReply::errorOccurred, this, &HttpResponse::onError);
    connect(reply, &QNetworkReply::downloadProgress, this, &HttpResponse::onDownloadProgress);
    connect(reply, &QNetworkReply::uploadProgress, this, &HttpResponse::onUploadProgress);
    connect(reply, &QNetworkReply::readyRead, this, &HttpResponse::onReadOnceReplyHeader);
    connect(reply, &QNetworkReply::readyRead, this, &HttpResponse::onReadyRead);
    connect(reply, &QNetworkReply::readyRead, this, &HttpResponse::onHandleHead);
    connect(reply, &QNetworkReply::encrypted, this, &HttpResponse::onEncrypted);
    connect(reply, &QNetworkReply::metaDataChanged, this, &HttpResponse::onMetaDataChanged);
    connect(reply, &QNetworkReply::redirected, this, &HttpResponse::onRedirected);
    connect(reply, &QNetworkReply::sslErrors, this, &HttpResponse::onSslErrors);
    connect(reply, &QNetworkReply::redirectAllowed, this, &HttpResponse::onRedirectAllowed);
    connect(reply, &QNetworkReply::preSharedKeyAuthenticationRequired, this,
            &HttpResponse::onPreSharedKeyAuthenticationRequired);
    if (QNetworkAccessManager *manager = reply->manager())
        connect(manager, &QNetworkAccessManager::authenticationRequired, this, &HttpResponse::onAuthenticationRequired);
}

void HttpResponse::connectCallbacks(const HttpRequest &request)
{
    for (auto it = request.m_callbacks.cbegin(); it != request.m_callbacks.cend(); ++it) {
        for (const auto &entry : it.value())
            connectCallback(it.key(), entry.first, entry.second, request.m_logLevel);
    }
}

int HttpResponse::connectCallback(int kind, const QString &key, const QVariant &value, int logLevel)
{
    if (kind < 0 || kind > kLastCallbackKind) {
        if (logLevel > 2)
            qWarning().noquote() << QStringLiteral("%1 unsupported").arg(kind);
        return 0;
    }
    const bool slotCallback = isMethodCode(key);
    const QByteArray slot = QMetaObject::normalizedSignature(key.toLatin1().constData());
    QObject *receiver = slotCallback ? value.value<QObject *>() : nullptr;
    int connections = 0;
    for (const CallbackSignal &signal : callbackSignals().at(kind)) {
        if (key == QLatin1String(QMetaType::typeName(signal.functionType))) {
            connections += signal.connectFunction(this, value) ? 1 : 0;
        } else if (slotCallback && receiver) {
            const QByteArray signature = slotSignalSignature(signal.method);
            if (QMetaObject::checkConnectArgs(signature.constData(), slot.constData()) &&
                connect(this, signature.constData(), receiver, slot.constData()))
                ++connections;
        }
    }
    if (connections == 0 && logLevel > 2)
        qWarning().noquote()
            << QStringLiteral("%1 method[%2] is invalid").arg(kind).arg(slotCallback ? key.mid(1) : key);
    return connections;
}

void HttpResponse::waitForReply(QNetworkReply *reply)
{
    // The reply is released only after the wait: deleting it while the nested loop
    // still runs would take this response (its child) away under the caller's exec().
    QPointer<HttpResponse> self(this);
    m_waiting = true;
    new HttpBlocker(reply, true);
    if (!self)
        return;
    m_waiting = false;
    if (m_releasePending) {
        m_releasePending = false;
        releaseReply();
    }
}

void HttpResponse::releaseReply()
{
    if (m_waiting) {
        m_releasePending = true;
        return;
    }
    if (m_replyReleased || m_replyHandedOver || !m_request.m_reply)
        return;
    m_replyReleased = true;
    m_request.m_reply->deleteLater();
}

void HttpResponse::handOverReply()
{
    // Whoever receives the reply through a QNetworkReply* signal owns it from now on.
    m_replyHandedOver = true;
}

void HttpResponse::onFinished()
{
    QPointer<QNetworkReply> reply(m_request.m_reply);
    if (!reply || reply->error() != QNetworkReply::NoError)
        return;
    if (m_request.m_logLevel > 3) {
        const auto responses = reply->findChildren<HttpResponse *>(QString(), Qt::FindDirectChildrenOnly);
        for (const HttpResponse *response : responses)
            qDebug().noquote() << response->dump();
    }
    if (m_request.m_download.enabled && !takeDownloadRest(reply))
        return;
    if (m_request.m_isRetry)
        emit retried();
    if (m_request.m_download.enabled)
        finishDownloadFile();
    QPointer<HttpResponse> self(this);
    if (hasReceivers(qOverload<QNetworkReply *>(&HttpResponse::finished))) {
        handOverReply();
        emit finished(reply.data());
        if (!self || !reply)
            return;
    }
    if (hasReceivers(qOverload<>(&HttpResponse::finished)) ||
        hasReceivers(qOverload<QByteArray>(&HttpResponse::finished)) ||
        hasReceivers(qOverload<QVariantMap>(&HttpResponse::finished))) {
        const QByteArray data = reply->readAll();
        emit finished();
        emit finished(data);
        emit finished(QJsonDocument::fromJson(data).object().toVariantMap());
        if (!self)
            return;
    }
    repeatIfWanted();
    if (self)
        releaseReply();
}

void HttpResponse::onError(QNetworkReply::NetworkError code)
{
    QNetworkReply *reply = m_request.m_reply;
    if (!reply)
        return;
    if (m_request.m_logLevel > 4)
        qDebug().noquote() << QStringLiteral("%1 error: %2").arg(reply->url().toString()).arg(static_cast<int>(code));
    if (m_aborted) {
        endAbortedTransfer();
        return;
    }
    fail(code, errorText(code));
}

void HttpResponse::fail(QNetworkReply::NetworkError code, const QString &text)
{
    QPointer<QNetworkReply> reply(m_request.m_reply);
    QPointer<HttpResponse> self(this);
    if (m_retriesLeft-- >= 1) {
        retry();
        if (self)
            releaseReply();
        return;
    }
    if (m_request.m_isRetry)
        emit retried();
    if (m_request.m_download.enabled)
        failDownloadFile(text);
    if (hasReceivers(qOverload<QNetworkReply *>(&HttpResponse::error))) {
        handOverReply();
        emit error(reply.data());
        if (!self)
            return;
    }
    emit error();
    emit error(code);
    emit error(text.toLocal8Bit());
    if (!self)
        return;
    repeatIfWanted();
    if (self)
        releaseReply();
}

bool HttpResponse::isTruncated(QNetworkReply *reply) const
{
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    // A compressed body is counted after decompression and cannot be compared.
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    return length.isValid() && (encoding.isEmpty() || encoding == "identity") && m_replyBytes < length.toLongLong();
}

void HttpResponse::retry()
{
    // The next attempt may continue this file: everything written so far must be on disk.
    if (m_downloadFile.isOpen())
        m_downloadFile.close();
    HttpRequest next(m_request);
    next.m_reply = nullptr;
    next.m_retryCount = m_retriesLeft;
    next.m_isRetry = true;
    next.exec();
}

void HttpResponse::repeatIfWanted()
{
    if (--m_request.m_repeatCount <= 0) {
        emit repeated();
        return;
    }
    HttpRequest next(m_request);
    next.m_reply = nullptr;
    // A repetition is a fresh run, not a retry of this one.
    next.m_isRetry = false;
    next.exec();
}

QString HttpResponse::errorText(QNetworkReply::NetworkError code) const
{
    QString text = m_request.m_reply ? m_request.m_reply->errorString() : QString();
    if (text.isEmpty())
        text = QString::fromLatin1(QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(code));
    return text;
}

void HttpResponse::onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    emit downloadProgress(bytesReceived, bytesTotal);
}

void HttpResponse::onUploadProgress(qint64 bytesSent, qint64 bytesTotal)
{
    emit uploadProgress(bytesSent, bytesTotal);
}

void HttpResponse::onTimeout()
{
    QPointer<QNetworkReply> reply(m_request.m_reply);
    if (!reply || !reply->isRunning())
        return;
    QPointer<HttpResponse> self(this);
    reply->abort();
    if (!self)
        return;
    if (reply && hasReceivers(qOverload<QNetworkReply *>(&HttpResponse::timeout))) {
        handOverReply();
        emit timeout(reply.data());
        if (!self)
            return;
    }
    if (hasReceivers(qOverload<>(&HttpResponse::timeout)))
        emit timeout();
    if (self)
        releaseReply();
}

void HttpResponse::onReadyRead()
{
    if (m_request.m_download.enabled)
        writeDownloadData();
    emit readyRead(m_request.m_reply);
}

void HttpResponse::onReadOnceReplyHeader()
{
    disconnect(m_request.m_reply, &QNetworkReply::readyRead, this, &HttpResponse::onReadOnceReplyHeader);
    if (m_request.m_download.enabled && !m_fileOpenAttempted)
        openDownloadFile();
}

void HttpResponse::onEncrypted()
{
    emit encrypted();
}

void HttpResponse::onMetaDataChanged()
{
    emit metaDataChanged();
}

void HttpResponse::onPreSharedKeyAuthenticationRequired(QSslPreSharedKeyAuthenticator *authenticator)
{
    emit preSharedKeyAuthenticationRequired(authenticator);
}

void HttpResponse::onRedirectAllowed()
{
    emit redirectAllowed();
}

void HttpResponse::onRedirected(QUrl url)
{
    emit redirected(url);
}

void HttpResponse::onSslErrors(QList<QSslError> errors)
{
    emit sslErrors(errors);
}

void HttpResponse::onAuthenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator)
{
    if (reply != m_request.m_reply)
        return;
    ++m_authCount;
    if (m_authCount >= 2) {
        emit authenticationRequireFailed();
        emit authenticationRequireFailed(m_request.m_reply);
    }
    if (m_request.m_maxAuthAttempts >= 0 && m_authCount > m_request.m_maxAuthAttempts)
        return;
    if (m_request.m_credentials.isNull()) {
        emit authenticationRequired(authenticator);
        return;
    }
    authenticator->setUser(m_request.m_credentials.user());
    authenticator->setPassword(m_request.m_credentials.password());
}

void HttpResponse::onHandleHead()
{
    if (m_headHandled)
        return;
    m_headHandled = true;
    if (!hasReceivers(qOverload<QList<QNetworkReply::RawHeaderPair>>(&HttpResponse::head)) &&
        !hasReceivers(qOverload<QMap<QString, QString>>(&HttpResponse::head)))
        return;
    const QList<QNetworkReply::RawHeaderPair> pairs = m_request.m_reply->rawHeaderPairs();
    emit head(pairs);
    emit head(headerMap(pairs));
}

QMap<QString, QString> HttpResponse::headerMap(const QList<QNetworkReply::RawHeaderPair> &pairs)
{
    QMap<QString, QString> map;
    for (const auto &pair : pairs)
        map.insert(QString::fromUtf8(pair.first), QString::fromUtf8(pair.second));
    return map;
}

QString HttpResponse::dump() const
{
    const QNetworkReply *reply = m_request.m_reply;
    const QNetworkRequest sentRequest = reply ? reply->request() : m_request.m_networkRequest;
    const QList<QNetworkReply::RawHeaderPair> responseHeaders =
        reply ? reply->rawHeaderPairs() : QList<QNetworkReply::RawHeaderPair>();
    return HttpRequest::fillTemplate(
        QString::fromLatin1(kResponseDumpTemplate),
        {{QStringLiteral("url"), m_request.m_networkRequest.url().toString()},
         {QStringLiteral("method"), QString::fromLatin1(HttpRequest::methodName(m_request.m_operation))},
         {QStringLiteral("status"), QString::number(reply ? static_cast<int>(reply->error()) : 0)},
         {QStringLiteral("statusString"), reply ? reply->errorString() : QString()},
         {QStringLiteral("requestHeaders"),
          HttpRequest::prefixLines(HttpRequest::headerListText(sentRequest), kIndent)},
         {QStringLiteral("responseHeaders"),
          HttpRequest::prefixLines(HttpRequest::headerListText(responseHeaders), kIndent)},
         {QStringLiteral("requestBody"), HttpRequest::prefixLines(m_request.bodyDump(), kIndent)}});
}

// ---- file writing of downloads ----

void HttpResponse::armIdleTimer(QNetworkReply *reply, int idleTimeoutMs)
{
    if (idleTimeoutMs <= 0)
        return;
    // A total deadline would also cut a slow download that is making progress; only
    // silence ends the transfer. Every sign of life starts the wait again.
    m_idleTimer = new QTimer(this);
    m_idleTimer->setSingleShot(true);
    m_idleTimer->setInterval(idleTimeoutMs);
    connect(m_idleTimer, &QTimer::timeout, this, &HttpResponse::onIdleTimeout);
    connect(reply, &QNetworkReply::metaDataChanged, m_idleTimer, qOverload<>(&QTimer::start));
    connect(reply, &QNetworkReply::readyRead, m_idleTimer, qOverload<>(&QTimer::start));
    connect(reply, &QNetworkReply::downloadProgress, m_idleTimer, qOverload<>(&QTimer::start));
    connect(reply, &QNetworkReply::finished, m_idleTimer, &QTimer::stop);
    m_idleTimer->start();
}

void HttpResponse::limitBody(QNetworkReply *reply, qint64 maxBytes)
{
    auto *limit = new ReplySizeLimit(reply, maxBytes);
    connect(limit, &ReplySizeLimit::exceeded, this, [this](qint64 max) {
        abortTransfer(QNetworkReply::UnknownContentError, ReplySizeLimit::exceededText(max), false);
    });
}

void HttpResponse::refuseUnaskedEncoding(QNetworkReply *reply)
{
    if (reply->request().rawHeader("Accept-Encoding").trimmed().toLower() != "identity")
        return;
    // A server that compresses anyway sends bytes the reader cannot use, and
    // inflating them here would undo the size limit: the reply is refused.
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
        if (encoding.isEmpty() || encoding == "identity")
            return;
        abortTransfer(QNetworkReply::UnknownContentError,
                      QStringLiteral("Reply body encoded as \"%1\" although only the identity encoding was accepted")
                          .arg(QString::fromLatin1(encoding)),
                      false);
    });
}

void HttpResponse::onIdleTimeout()
{
    abortTransfer(QNetworkReply::TimeoutError,
                  QStringLiteral("No data received for %1 ms").arg(m_idleTimer->interval()), false);
}

void HttpResponse::abortTransfer(QNetworkReply::NetworkError code, const QString &text, bool restartFromZero)
{
    if (m_aborted)
        return;
    m_aborted = true;
    m_abortCode = code;
    m_abortText = text;
    m_restartFromZero = restartFromZero;
    QNetworkReply *reply = m_request.m_reply;
    // Aborting a running reply reports through onError, which ends the transfer.
    if (reply && reply->isRunning())
        reply->abort();
    else
        endAbortedTransfer();
}

void HttpResponse::endAbortedTransfer()
{
    if (m_restartFromZero) {
        m_restartFromZero = false;
        QPointer<HttpResponse> self(this);
        restartFromZero();
        if (self)
            releaseReply();
        return;
    }
    fail(m_abortCode, m_abortText);
}

void HttpResponse::restartFromZero()
{
    // The partial file does not line up with what the server sends: it is worthless.
    // An empty file is probed without a "Range", so this cannot repeat for the same file.
    m_downloadFile.close();
    QFile::resize(m_request.m_download.fileName, 0);
    HttpRequest next(m_request);
    next.m_reply = nullptr;
    next.m_retryCount = m_retriesLeft;
    next.exec();
}

// Empty when the 206 carries exactly the rest of the file: from the byte the file ends
// at, to the end of a resource of the expected length; otherwise what is wrong with it.
QString HttpResponse::rangeMismatch(const QNetworkReply *reply, qint64 expectedStart, qint64 expectedTotal)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("bytes\\s+(\\d+)-(\\d+)/(\\d+|\\*)")));
    const QString value = QString::fromLatin1(reply->rawHeader("Content-Range")).trimmed();
    const QRegularExpressionMatch match = pattern.match(value);
    bool fits = match.hasMatch() && match.captured(1).toLongLong() == expectedStart;
    if (fits && match.captured(3) != QLatin1String("*")) {
        const qint64 total = match.captured(3).toLongLong();
        fits = match.captured(2).toLongLong() == total - 1 && (expectedTotal <= 0 || total == expectedTotal);
    }
    if (fits)
        return QString();
    return QStringLiteral("Content-Range \"%1\" does not continue the file at %2 of %3")
        .arg(value)
        .arg(expectedStart)
        .arg(expectedTotal);
}

QString HttpResponse::downloadUrlText() const
{
    return m_request.m_networkRequest.url().toString();
}

void HttpResponse::openDownloadFile()
{
    m_fileOpenAttempted = true;
    DownloadSettings &download = m_request.m_download;
    const QNetworkReply *reply = m_request.m_reply;
    const QVariant statusAttribute = reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute) : QVariant();
    const int status = statusAttribute.toInt();
    // An error page is not the file: leave what is on disk alone, the error path reports it.
    if (statusAttribute.isValid() && (status < 200 || status > 299))
        return;
    m_downloadFile.setFileName(download.fileName);
    const bool rangeSent = m_request.m_networkRequest.hasRawHeader("Range");
    bool append = download.rangeSupported && download.resumeAllowed && m_downloadFile.exists();
    // A server that ignores our "Range" answers 200 with the whole body: appending it
    // to the partial file would corrupt it.
    if (append && rangeSent && status != 206)
        append = false;
    // Bytes from anywhere but the end of the file would be appended in the wrong place
    // and the corrupt file reported as finished. A partial file that no longer fits is
    // dropped and the download starts over; a range nobody asked for is a failure.
    if (status == 206) {
        const qint64 start = append ? m_downloadFile.size() : 0;
        const QString mismatch = rangeMismatch(reply, start, download.totalBytes);
        if (!mismatch.isEmpty()) {
            abortTransfer(QNetworkReply::ProtocolFailure, mismatch, rangeSent && start > 0);
            return;
        }
    }
    if (!append)
        download.receivedBytes = 0;
    const QVariant length = reply ? reply->header(QNetworkRequest::ContentLengthHeader) : QVariant();
    if (download.totalBytes <= 0 && length.isValid())
        download.totalBytes = download.receivedBytes + length.toLongLong();
    // Unbuffered: a failing write is reported with the chunk that failed, not at close.
    const QIODevice::OpenMode mode =
        QIODevice::WriteOnly | QIODevice::Unbuffered | (append ? QIODevice::Append : QIODevice::Truncate);
    if (!m_downloadFile.open(mode))
        reportDownloadFileError(QStringLiteral("Url: %1 %2 Non-Writable").arg(downloadUrlText(), download.fileName));
}

void HttpResponse::writeDownloadData()
{
    QNetworkReply *reply = m_request.m_reply;
    // Data that is not written (no file, error page) is dropped rather than piling up.
    const QByteArray data = reply->readAll();
    m_replyBytes += data.size();
    if (!m_downloadFile.isOpen() || data.isEmpty())
        return;
    DownloadSettings &download = m_request.m_download;
    const qint64 written = m_downloadFile.write(data);
    if (written > 0)
        download.receivedBytes += written;
    if (written != data.size()) {
        m_writeFailed = true;
        reportDownloadFileError(QStringLiteral("Url: %1 %2 Write failed!").arg(downloadUrlText(), download.fileName));
        return;
    }
    emit downloadFileProgress(download.receivedBytes, download.totalBytes);
}

bool HttpResponse::takeDownloadRest(QNetworkReply *reply)
{
    // An empty body never signals readyRead, yet the (empty) file must exist afterwards.
    if (!m_fileOpenAttempted)
        openDownloadFile();
    if (m_aborted)
        return false;
    writeDownloadData();
    // Qt can end a silently re-sent request as a success although the connection
    // closed early; a file continued from such a reply would be short.
    if (!isTruncated(reply))
        return true;
    fail(QNetworkReply::RemoteHostClosedError,
         QStringLiteral("Connection closed after %1 of %2 bytes")
             .arg(m_replyBytes)
             .arg(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong()));
    return false;
}

void HttpResponse::finishDownloadFile()
{
    if (!m_downloadFile.isOpen()) {
        if (m_downloadFile.fileName().isEmpty()) {
            const int status = m_request.m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            failDownloadFile(QStringLiteral("HTTP status %1").arg(status));
        }
        return;
    }
    // Closed before the announcement so that a callback can move or open the finished file.
    const QString fileName = m_downloadFile.fileName();
    m_downloadFile.close();
    // A file with a chunk missing is not finished; its write errors have been reported.
    if (m_writeFailed)
        return;
    emit downloadFileFinished();
    emit downloadFileFinished(fileName);
}

void HttpResponse::failDownloadFile(const QString &errorText)
{
    m_downloadFile.close();
    reportDownloadFileError(
        QStringLiteral("Url: %1 file: %2 error: %3").arg(downloadUrlText(), m_request.m_download.fileName, errorText));
}

void HttpResponse::reportDownloadFileError(const QString &message)
{
    emit downloadFileError();
    emit downloadFileError(message);
}

} // namespace NetQt
