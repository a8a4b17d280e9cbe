/*
 * Builds an HTTP request through chained setters that each store one option and return the same
 * object, then sends it with exec. The no-argument exec hands file downloads to HttpDownloader and
 * sends everything else through the static exec. The static exec sends a copy of the request,
 * applies the SSL and read-buffer options to the reply, and either creates an HttpResponse or
 * rebinds an existing one to that copy. send chooses the wire form from the body kind: a multipart
 * object, a file map or form fields go out as multipart/form-data, and other kinds go out as raw
 * bytes. dump and its static helpers render a request as indented text for logging, and
 * HttpResponse reuses them for its own dump.
 */
#include "netqt/HttpRequest.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QHttpPart>

#include "netqt/HttpClient.h"
#include "netqt/HttpDownloader.h"
#include "netqt/HttpResponse.h"
#include "netqt/ReplySizeLimit.h"

namespace NetQt {

namespace {

// Each %{name} placeholder is replaced by fillTemplate, and a name with no value given is left as
// written.
const char *const kRequestDumpTemplate = "General: \n    Request URL: %{url} \n    Request Method: %{method} \n"
                                         "Request Headers: \n%{requestHeaders} \nRequest Body: \n%{requestBody}";
const char *const kIndent = "    ";
// Put in front of every line of the body text in bodyDump, so body lines stand out from the header
// lines.
const char *const kDataPrefix = "=>    ";
const QByteArray kAcceptEncoding = QByteArrayLiteral("Accept-Encoding");
const QByteArray kIdentityEncoding = QByteArrayLiteral("identity");

QString contentTypeOf(const QHttpMultiPart *multiPart)
{
    // The boundary is taken from the multipart object, so the header matches the separators it
    // writes. A boundary "abc" gives "multipart/form-data;boundary=abc".
    return QStringLiteral("multipart/form-data;boundary=%1").arg(QString::fromLatin1(multiPart->boundary()));
}

// Accepts a QMap<QString, QString> stored as it is, or anything toMap can convert. In that second
// case each value goes through toString, and a value with no string form becomes empty. A variant
// that is neither gives an empty map.
QMap<QString, QString> stringMapOf(const QVariant &value)
{
    if (value.userType() == qMetaTypeId<QMap<QString, QString>>())
        return value.value<QMap<QString, QString>>();
    QMap<QString, QString> result;
    const QVariantMap map = value.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        result.insert(it.key(), it.value().toString());
    return result;
}

// Writes one "key: value" line per entry, each ending in a newline, in the map's sorted key order.
// An empty map gives an empty string, which bodyDump shows as "null".
QString entryLines(const QMap<QString, QString> &entries)
{
    QString text;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        text += it.key() + QStringLiteral(": ") + it.value() + QLatin1Char('\n');
    return text;
}

} // namespace

// The body-size limit starts at the ReplySizeLimit default. Every other option keeps the initial
// value declared with the member.
HttpRequest::HttpRequest(QNetworkAccessManager::Operation operation, HttpClient *client)
    : m_operation(operation)
    , m_client(client)
    , m_maxBodyBytes(ReplySizeLimit::kDefaultMaxBytes)
{
}

HttpRequest::~HttpRequest() = default;

HttpRequest &HttpRequest::url(const QString &url)
{
    m_networkRequest.setUrl(QUrl(url));
    return *this;
}

// The value is stored in milliseconds in the same field that timeoutMs sets, so whichever is
// called last wins. HttpResponse arms its timeout only for values above zero.
HttpRequest &HttpRequest::timeoutSeconds(int seconds)
{
    m_timeoutMs = seconds * 1000;
    return *this;
}

HttpRequest &HttpRequest::timeoutMs(int milliseconds)
{
    m_timeoutMs = milliseconds;
    return *this;
}

HttpRequest &HttpRequest::blocking(bool blocking)
{
    m_blocking = blocking;
    return *this;
}

// This is the number of extra attempts after a failure. HttpResponse counts it down and hands the
// remainder to each retry it sends.
HttpRequest &HttpRequest::retryCount(int count)
{
    m_retryCount = count;
    return *this;
}

// HttpResponse decrements this after every finished or failed run and sends again while it stays
// above zero. A value of 3 gives three runs in all, while 0 or 1 gives one.
HttpRequest &HttpRequest::repeatCount(int count)
{
    m_repeatCount = count;
    return *this;
}

HttpRequest &HttpRequest::attribute(QNetworkRequest::Attribute attribute, const QVariant &value)
{
    m_networkRequest.setAttribute(attribute, value);
    return *this;
}

HttpRequest &HttpRequest::rawHeader(const QByteArray &name, const QByteArray &value)
{
    m_networkRequest.setRawHeader(name, value);
    return *this;
}

// The kind decides how send reads the variant. MultiPart expects a QHttpMultiPart as a QObject
// pointer, FileMap maps field names to file paths, FormData maps field names to values, and every
// other kind is sent as toByteArray.
HttpRequest &HttpRequest::body(BodyKind kind, const QVariant &body)
{
    m_bodyKind = kind;
    m_body = body;
    return *this;
}

// Setting this makes exec route the request through HttpDownloader. HttpResponse appends to an
// existing file only if resumeAllowed is set and the range support recorded in the download
// settings is set too.
HttpRequest &HttpRequest::saveToFile(const QString &path, bool resumeAllowed)
{
    m_download.enabled = true;
    m_download.fileName = path;
    m_download.resumeAllowed = resumeAllowed;
    return *this;
}

// HttpResponse applies this limit only to replies that are not downloads, and only when it is
// above zero, so zero or a negative value means no limit.
HttpRequest &HttpRequest::maxBodyBytes(qint64 bytes)
{
    m_maxBodyBytes = bytes;
    return *this;
}

// This is used only for downloads. Zero or less means there is no idle timer.
HttpRequest &HttpRequest::idleTimeoutMs(int milliseconds)
{
    m_download.idleTimeoutMs = milliseconds;
    return *this;
}

HttpRequest &HttpRequest::ignoredSslErrors(const QList<QSslError> &errors)
{
    m_ignoredSslErrors = errors;
    return *this;
}

// A negative value leaves the reply's read buffer untouched, because exec applies only sizes of
// zero or more.
HttpRequest &HttpRequest::readBufferSize(qint64 size)
{
    m_readBufferSize = size;
    return *this;
}

// Once HttpResponse has counted more authentication requests than maxAttempts it stops answering
// them, and a negative value means no limit. With a null authenticator it emits
// authenticationRequired instead of filling in the credentials.
HttpRequest &HttpRequest::credentials(const QAuthenticator &authenticator, int maxAttempts)
{
    m_credentials = authenticator;
    m_maxAuthAttempts = maxAttempts;
    return *this;
}

HttpRequest &HttpRequest::logLevel(int level)
{
    m_logLevel = level;
    return *this;
}

// The receiver is stored as a QObject variant, keyed by the slot signature that HttpResponse later
// matches against each signal of this kind.
HttpRequest &HttpRequest::subscribe(CallbackKind kind, QObject *receiver, const char *slotSignature)
{
    return addCallback(kind, QVariant::fromValue(receiver), QString::fromLatin1(slotSignature));
}

// The key is the variant's type name. HttpResponse compares it with the std::function type of each
// signal, so a callback connects only when stored with exactly one of those types.
HttpRequest &HttpRequest::addCallback(CallbackKind kind, const QVariant &callback)
{
    return addCallback(kind, callback, QString::fromLatin1(callback.typeName()));
}

HttpRequest &HttpRequest::addCallback(CallbackKind kind, const QVariant &callback, const QString &key)
{
    // Callbacks pile up per kind in the order they are added, and nothing filters duplicates. They
    // are connected only once a response exists.
    m_callbacks[static_cast<int>(kind)].append(qMakePair(key, callback));
    return *this;
}

HttpResponse *HttpRequest::exec()
{
    if (!m_download.enabled)
        return exec(*this, nullptr);
    // The downloader makes itself a child of the response it hands back.
    auto *downloader = new HttpDownloader(*this, nullptr);
    return downloader->exec();
}

// The sending happens on a copy, so the caller's builder stays unchanged and can be sent again.
// The function returns null for an operation methodName does not map, or when no reply comes back,
// for example when there is no client.
HttpResponse *HttpRequest::exec(const HttpRequest &request, HttpResponse *response)
{
    HttpRequest copy(request);
    // Clears any reply carried over from the request being re-sent, so that a failed send leaves
    // no stale reply in the copy.
    copy.m_reply = nullptr;
    const QByteArray verb = methodName(copy.m_operation);
    if (verb.isEmpty()) {
        copy.logCritical(QStringLiteral("Url: [%1]; Method: [%2] not support!")
                             .arg(copy.m_networkRequest.url().toString(), QString::fromLatin1(verb)));
        return nullptr;
    }
    QNetworkReply *reply = copy.send(verb);
    copy.m_reply = reply;
    if (!reply) {
        copy.logCritical(QStringLiteral("Http reply invalid"));
        return nullptr;
    }
    // These options are applied before control returns to the event loop, so they are in place
    // before the reply handles any events.
    if (!copy.m_ignoredSslErrors.isEmpty())
        reply->ignoreSslErrors(copy.m_ignoredSslErrors);
    if (copy.m_readBufferSize >= 0)
        ReplySizeLimit::setReadBufferSize(reply, copy.m_readBufferSize);
    // The dump comes from the caller's request rather than the copy, so headers that send added to
    // the copy do not appear in it.
    if (request.m_logLevel > 3)
        qDebug().noquote() << request.dump();
    // The new response becomes a child of the reply and is deleted with it. A given response is
    // moved under the new reply in the same way.
    if (!response)
        return new HttpResponse(copy, reply);
    response->setParent(reply);
    response->setHttpRequest(copy);
    return response;
}

QNetworkReply *HttpRequest::send(const QByteArray &verb)
{
    if (!m_client)
        return nullptr;
    // Without an "Accept-Encoding" of the caller's, Qt asks for gzip itself and
    // inflates every received chunk whole before anyone can count it: a small
    // compressed reply can become gigabytes in memory. Asking for the bytes as
    // they are keeps every size limit on what actually arrives.
    if (!m_networkRequest.hasRawHeader(kAcceptEncoding))
        m_networkRequest.setRawHeader(kAcceptEncoding, kIdentityEncoding);
    switch (m_bodyKind) {
    case BodyKind::MultiPart:
        // A MultiPart body holding anything other than a QHttpMultiPart falls through and is sent
        // as raw bytes. The caller's multipart is passed as not built, so it is never deleted
        // here.
        if (auto *multiPart = qobject_cast<QHttpMultiPart *>(m_body.value<QObject *>()))
            return sendMultiPart(verb, multiPart, false);
        break;
    case BodyKind::FileMap: return sendMultiPart(verb, buildFileMap(), true);
    case BodyKind::FormData: return sendMultiPart(verb, buildFormData(), true);
    default: break;
    }
    // Qt reads the answer to a custom "HEAD" like a GET's and waits for a body that never
    // comes; only its own HEAD operation knows there is none.
    if (m_operation == QNetworkAccessManager::HeadOperation)
        return m_client->head(m_networkRequest);
    // An empty or non-convertible body variant sends an empty body.
    return m_client->sendCustomRequest(m_networkRequest, verb, m_body.toByteArray());
}

QNetworkReply *HttpRequest::sendMultiPart(const QByteArray &verb, QHttpMultiPart *multiPart, bool built)
{
    // This replaces any Content-Type the caller set, so the boundary always matches the parts.
    m_networkRequest.setHeader(QNetworkRequest::ContentTypeHeader, contentTypeOf(multiPart));
    QNetworkReply *reply = m_client->sendCustomRequest(m_networkRequest, verb, multiPart);
    // Giving the multipart to the reply keeps it, and any files under it, alive while the upload
    // reads from it, and frees them with the reply.
    if (reply)
        multiPart->setParent(reply);
    else if (built)
        delete multiPart;
    return reply;
}

// Each entry gives a field name and a path, and the filename sent is only the last path component:
// "doc" mapped to "/tmp/a.txt" sends name="doc";filename="a.txt". Opened files are children of the
// multipart and are freed with it.
QHttpMultiPart *HttpRequest::buildFileMap() const
{
    auto *multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    const QMap<QString, QString> files = stringMapOf(m_body);
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        QHttpPart part;
        part.setHeader(
            QNetworkRequest::ContentDispositionHeader,
            QStringLiteral("form-data; name=\"%1\";filename=\"%2\"").arg(it.key(), QFileInfo(it.value()).fileName()));
        auto *file = new QFile(it.value(), multiPart);
        // A file that cannot be opened still gets its part, but an empty one: a closed
        // body device would make the whole upload fail.
        if (file->open(QIODevice::ReadOnly)) {
            part.setBodyDevice(file);
        } else {
            delete file;
            part.setBody(QByteArray());
        }
        multiPart->append(part);
    }
    return multiPart;
}

// Each value is sent as UTF-8 text without a filename, in the map's sorted key order.
QHttpMultiPart *HttpRequest::buildFormData() const
{
    auto *multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    const QVariantMap fields = m_body.toMap();
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"%1\"").arg(it.key()));
        part.setBody(it.value().toString().toUtf8());
        multiPart->append(part);
    }
    return multiPart;
}

// Critical messages are written only when the log level is above 1.
void HttpRequest::logCritical(const QString &message) const
{
    if (m_logLevel > 1)
        qCritical().noquote() << message;
}

QNetworkAccessManager::Operation HttpRequest::operation() const
{
    return m_operation;
}
HttpClient *HttpRequest::client() const
{
    return m_client;
}
QNetworkReply *HttpRequest::reply() const
{
    return m_reply;
}
const QNetworkRequest &HttpRequest::networkRequest() const
{
    return m_networkRequest;
}
BodyKind HttpRequest::bodyKind() const
{
    return m_bodyKind;
}
const QVariant &HttpRequest::body() const
{
    return m_body;
}
int HttpRequest::timeoutMs() const
{
    return m_timeoutMs;
}
bool HttpRequest::blocking() const
{
    return m_blocking;
}
int HttpRequest::retryCount() const
{
    return m_retryCount;
}
// Only HttpResponse::retry sets this, on the copies it sends.
bool HttpRequest::isRetry() const
{
    return m_isRetry;
}
int HttpRequest::repeatCount() const
{
    return m_repeatCount;
}
int HttpRequest::logLevel() const
{
    return m_logLevel;
}
const DownloadSettings &HttpRequest::download() const
{
    return m_download;
}
qint64 HttpRequest::maxBodyBytes() const
{
    return m_maxBodyBytes;
}
const QMap<int, CallbackList> &HttpRequest::callbacks() const
{
    return m_callbacks;
}

QString HttpRequest::dump() const
{
    return fillTemplate(QString::fromLatin1(kRequestDumpTemplate),
                        {{QStringLiteral("url"), m_networkRequest.url().toString()},
                         {QStringLiteral("method"), QString::fromLatin1(methodName(m_operation))},
                         {QStringLiteral("requestHeaders"), prefixLines(headerListText(m_networkRequest), kIndent)},
                         {QStringLiteral("requestBody"), prefixLines(bodyDump(), kIndent)}});
}

// The MultiPart kind prints the variant through QDebug, and the map kinds print one line per
// entry. Any kind that yields no text prints "null" under its type name.
QString HttpRequest::bodyDump() const
{
    QString data;
    switch (m_bodyKind) {
    case BodyKind::MultiPart: QDebug(&data) << m_body; break;
    case BodyKind::FileMap: data = entryLines(stringMapOf(m_body)); break;
    case BodyKind::FormData: data = entryLines(stringMapOf(m_body)); break;
    case BodyKind::Raw:
    case BodyKind::RawJson:
    case BodyKind::x_www_form_urlencoded: data = QString::fromUtf8(m_body.toByteArray()); break;
    default: break;
    }
    if (data.isEmpty())
        data = QStringLiteral("null");
    QString text = QStringLiteral("Type: ") + bodyKindName(m_bodyKind) + QStringLiteral("\nData: \n") +
                   prefixLines(data, QString::fromLatin1(kDataPrefix));
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

// Only HEAD, GET, PUT and POST are mapped, so any other operation gives an empty array, which exec
// reports as unsupported.
QByteArray HttpRequest::methodName(QNetworkAccessManager::Operation operation)
{
    static const QMap<int, QByteArray> verbs = {
        {QNetworkAccessManager::HeadOperation, QByteArrayLiteral("HEAD")},
        {QNetworkAccessManager::GetOperation, QByteArrayLiteral("GET")},
        {QNetworkAccessManager::PutOperation, QByteArrayLiteral("PUT")},
        {QNetworkAccessManager::PostOperation, QByteArrayLiteral("POST")},
    };
    return verbs.value(operation);
}

QString HttpRequest::bodyKindName(BodyKind kind)
{
    switch (kind) {
    case BodyKind::Raw: return QStringLiteral("Raw");
    case BodyKind::RawJson: return QStringLiteral("RawJson");
    case BodyKind::x_www_form_urlencoded: return QStringLiteral("x_www_form_urlencoded");
    case BodyKind::FileMap: return QStringLiteral("FileMap");
    case BodyKind::MultiPart: return QStringLiteral("MultiPart");
    case BodyKind::FormData: return QStringLiteral("FormData");
    default: return QStringLiteral("None");
    }
}

// Writes one "name: value" line per pair in the given order and drops the final newline. An empty
// list gives "null".
QString HttpRequest::headerListText(const QList<QNetworkReply::RawHeaderPair> &headers)
{
    QString text;
    for (const auto &header : headers)
        text += QStringLiteral("%1: %2\n").arg(QString::fromUtf8(header.first), QString::fromUtf8(header.second));
    if (text.isEmpty())
        return QStringLiteral("null");
    text.chop(1);
    return text;
}

QString HttpRequest::headerListText(const QNetworkRequest &request)
{
    QList<QNetworkReply::RawHeaderPair> headers;
    const QList<QByteArray> names = request.rawHeaderList();
    for (const QByteArray &name : names)
        headers.append(qMakePair(name, request.rawHeader(name)));
    return headerListText(headers);
}

QString HttpRequest::prefixLines(const QString &text, const QString &prefix)
{
    // Every line start gets the prefix, an empty last line after a final break included.
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines)
        line.prepend(prefix);
    // "a\nb" with the prefix "> " becomes "> a\n> b", and an empty text becomes "> ".
    return lines.join(QLatin1Char('\n'));
}

QString HttpRequest::fillTemplate(const QString &pattern, const QMap<QString, QString> &values)
{
    // One pass over the pattern, so a value that happens to contain "%{...}" stays as it is.
    QString result;
    int position = 0;
    while (position < pattern.size()) {
        const int start = pattern.indexOf(QStringLiteral("%{"), position);
        const int end = start < 0 ? -1 : pattern.indexOf(QLatin1Char('}'), start);
        // When no further "%{" is found, or it has no closing brace, the rest of the pattern is
        // copied as it stands.
        if (end < 0) {
            result += pattern.mid(position);
            break;
        }
        const QString name = pattern.mid(start + 2, end - start - 2);
        result += pattern.mid(position, start - position);
        // With the pattern "x %{a} %{b}" and the values {a: "1"}, this gives "x 1 %{b}", because
        // an unknown name keeps its placeholder.
        result += values.contains(name) ? values.value(name) : pattern.mid(start, end - start + 1);
        position = end + 1;
    }
    return result;
}

} // namespace NetQt
