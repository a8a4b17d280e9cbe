#include "netqt/HttpDownloader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

#include "netqt/HttpClient.h"
#include "netqt/HttpResponse.h"

namespace NetQt {

namespace {
// What Qt may hold of a probed file's body before the probe ends it.
const qint64 kProbeBufferBytes = 64 * 1024;
} // namespace

HttpDownloader::HttpDownloader(const HttpRequest &request, QObject *parent)
    : QObject(parent)
    , m_request(request)
{
    const QUrl url = request.m_networkRequest.url();
    m_fileName = safeFileName(url.fileName(QUrl::FullyDecoded));
    if (m_fileName.isEmpty())
        m_fileName = url.host(QUrl::FullyDecoded);
    // A retried or repeated download arrives with what the previous probe learned and
    // the "Range" it chose; the file may have changed since, so this probe starts afresh.
    DownloadSettings &download = m_request.m_download;
    download.rangeSupported = false;
    download.receivedBytes = 0;
    download.totalBytes = 0;
    m_request.m_networkRequest.setRawHeader("Range", QByteArray());
}

HttpResponse *HttpDownloader::exec()
{
    m_response = new HttpResponse(m_request, nullptr);
    HttpResponse *response = m_response;
    setParent(response);
    sendProbe();
    return response;
}

QString HttpDownloader::safeFileName(const QString &suggested)
{
    QString name = suggested;
    const int cut = qMax(qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\'))),
                         name.lastIndexOf(QLatin1Char(':')));
    name = name.mid(cut + 1);
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QString();
    return name;
}

void HttpDownloader::sendProbe()
{
    HttpRequest probe = HttpClient::instance().get(m_request.m_networkRequest.url().toString());
    probe.timeoutSeconds(30)
        .blocking(m_request.m_blocking)
        // Only the headers count: a file of any length must reach the decision,
        // and the little of its body that arrives first is all Qt may hold.
        .maxBodyBytes(0)
        .readBufferSize(kProbeBufferBytes)
        // Follows redirects like the deprecated FollowRedirectsAttribute set to true.
        .attribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy)
        .subscribe(CallbackKind::Head, this, SLOT(onHead(QList<QNetworkReply::RawHeaderPair>)))
        .subscribe(CallbackKind::Head, this, SLOT(onHead(QMap<QString, QString>)))
        .subscribe(CallbackKind::ReadyRead, this, SLOT(onReadyRead(QNetworkReply *)))
        .subscribe(CallbackKind::Error, this, SLOT(onResponse(QNetworkReply::NetworkError)))
        // An empty resource finishes without data and so without a decision.
        .subscribe(CallbackKind::Finished, this, SLOT(onProbeFinished(QNetworkReply *)));
    // A blocking probe delivers everything inside exec(); the transfer then starts
    // after it, so that the probe's nested wait never contains the transfer's.
    QPointer<HttpDownloader> self(this);
    m_probing = true;
    HttpResponse *probeResponse = probe.exec();
    if (!self)
        return;
    m_probing = false;
    if (!probeResponse || m_proceedPending)
        proceed();
}

void HttpDownloader::onResponse(QNetworkReply::NetworkError code)
{
    Q_UNUSED(code)
    proceed();
}

void HttpDownloader::onHead(QList<QNetworkReply::RawHeaderPair> headerForPair)
{
    m_headerList = headerForPair;
}

void HttpDownloader::onHead(QMap<QString, QString> headerForMap)
{
    static const QRegularExpression dispositionPattern(
        QRegularExpression::anchoredPattern(QStringLiteral("attachment;\\s*filename=([\\S]+)")));
    m_headerMap = headerForMap;
    for (auto it = headerForMap.cbegin(); it != headerForMap.cend(); ++it) {
        const QString &name = it.key();
        if (name.contains(QLatin1String("Content-Disposition"), Qt::CaseInsensitive)) {
            const QRegularExpressionMatch match = dispositionPattern.match(it.value());
            const QString suggested = match.hasMatch() ? safeFileName(match.captured(1)) : QString();
            if (!suggested.isEmpty())
                m_fileName = suggested;
        } else if (name.contains(QLatin1String("Content-Length"), Qt::CaseInsensitive)) {
            bool ok = false;
            m_contentLength = it.value().toLongLong(&ok);
            m_lengthKnown = ok;
            if (!ok)
                m_contentLength = 0;
        } else if (name.contains(QLatin1String("Content-Range"), Qt::CaseInsensitive) ||
                   name.contains(QLatin1String("Accept-Ranges"), Qt::CaseInsensitive)) {
            m_rangeSupported = true;
        }
    }
}

void HttpDownloader::onReadyRead(QNetworkReply *reply)
{
    if (m_probeAnswered)
        return;
    m_probeAnswered = true;
    // The headers of an error page say nothing about the file: deciding on them could
    // empty a partial file. The transfer then reports the failure.
    if (isSuccess(reply)) {
        // The head notification of this readiness comes after the data notification.
        takeHeaders(reply);
        decide();
    }
    reply->abort();
}

bool HttpDownloader::isSuccess(const QNetworkReply *reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status >= 200 && status <= 299;
}

void HttpDownloader::onProbeFinished(QNetworkReply *reply)
{
    if (!m_probeAnswered && isSuccess(reply)) {
        m_probeAnswered = true;
        takeHeaders(reply);
        // The whole (empty) body has been seen, so its length is known.
        if (!m_lengthKnown) {
            m_lengthKnown = true;
            m_contentLength = 0;
        }
        decide();
    }
    proceed();
    reply->deleteLater();
}

void HttpDownloader::takeHeaders(QNetworkReply *reply)
{
    const QList<QNetworkReply::RawHeaderPair> pairs = reply->rawHeaderPairs();
    onHead(pairs);
    onHead(HttpResponse::headerMap(pairs));
}

void HttpDownloader::decide()
{
    m_decided = true;
    resolveTargetName();
    DownloadSettings &download = m_request.m_download;
    download.totalBytes = m_contentLength;
    download.rangeSupported = m_rangeSupported;
    if (download.resumeAllowed && m_rangeSupported)
        checkExistingFile();
}

void HttpDownloader::resolveTargetName()
{
    QString &target = m_request.m_download.fileName;
    if (target.isEmpty())
        target = m_fileName;
    else if (target.endsWith(QLatin1Char('/')) || QFileInfo(target).isDir())
        target = QDir(target).filePath(m_fileName);
    else
        return;
    emit m_response->downloadFileNameChanged(target);
}

void HttpDownloader::checkExistingFile()
{
    DownloadSettings &download = m_request.m_download;
    QFile file(download.fileName);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return;
    const qint64 size = file.size();
    file.close();
    download.receivedBytes = size;
    if (m_lengthKnown && size == m_contentLength) {
        m_complete = true;
        announceComplete();
        return;
    }
    // Longer than the resource, or no length to compare with: start from the beginning.
    if (!m_lengthKnown || size > m_contentLength) {
        QFile::resize(download.fileName, 0);
        download.receivedBytes = 0;
        return;
    }
    // Nothing to continue: a plain request, so that a file started over after a range
    // that did not fit is never asked for by range again.
    if (size == 0)
        return;
    m_request.m_networkRequest.setRawHeader("Range", QByteArray("bytes=") + QByteArray::number(size) + '-');
}

void HttpDownloader::announceComplete()
{
    HttpResponse *response = m_response;
    emit response->head(m_headerList);
    emit response->head(m_headerMap);
    emit response->downloadFileProgress(m_contentLength, m_contentLength);
    emit response->downloadFileFinished();
    emit response->downloadFileFinished(m_request.m_download.fileName);
    emit response->finished();
    emit response->finished(QByteArray());
    emit response->finished(QVariantMap());
    emit response->finished(static_cast<QNetworkReply *>(nullptr));
}

void HttpDownloader::proceed()
{
    if (m_proceeded)
        return;
    if (m_probing) {
        m_proceedPending = true;
        return;
    }
    m_proceeded = true;
    if (m_complete) {
        // No transfer reply will own the response: release it (and this downloader) here.
        m_response->deleteLater();
        return;
    }
    if (!m_decided)
        resolveTargetName();
    startTransfer();
}

void HttpDownloader::startTransfer()
{
    QPointer<HttpDownloader> self(this);
    HttpResponse *response = HttpRequest::exec(m_request, m_response);
    if (!self)
        return;
    if (!response) {
        reportTransferRefused();
        return;
    }
    setParent(response);
}

void HttpDownloader::reportTransferRefused()
{
    const QString text = QStringLiteral("Url: %1 file: %2 error: %3")
                             .arg(m_request.m_networkRequest.url().toString(), m_request.m_download.fileName,
                                  QStringLiteral("Http reply invalid"));
    emit m_response->downloadFileError();
    emit m_response->downloadFileError(text);
    emit m_response->error();
    emit m_response->error(text.toLocal8Bit());
    m_response->deleteLater();
}

} // namespace NetQt
