/*
 * Describes one HTTP request, built by chaining setters that each return the same request, then
 * sent by exec(), which hands back an HttpResponse. Callbacks are kept as std::function values
 * wrapped in QVariant, grouped by callback kind. For that, each accepted function type is
 * registered with Qt's meta-type system under a fixed spaced name. The friends HttpResponse and
 * HttpDownloader read the request's private state directly, and HttpDownloader keeps its own copy
 * of the request, callbacks included.
 */
#pragma once

#include <QAuthenticator>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPair>
#include <QSslError>
#include <QSslPreSharedKeyAuthenticator>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <functional>

class QHttpMultiPart;

namespace NetQt {

// Scoped on purpose: X11 defines a macro "None" and the kinds share names with signals.
enum class BodyKind : qint32 { None = 0, Raw, RawJson, x_www_form_urlencoded, FileMap, MultiPart, FormData };

// The values are implicit and count up from 0, so inserting a kind in the middle shifts every
// later value.
enum class CallbackKind : qint32 {
    Finished = 0,
    Error,
    DownloadProgress,
    UploadProgress,
    Timeout,
    ReadyRead,
    DownloadFileFinished,
    DownloadFileError,
    Encrypted,
    MetaDataChanged,
    PreSharedKeyAuthenticationRequired,
    RedirectAllowed,
    Redirected,
    SslErrors,
    Retried,
    Repeated,
    AuthenticationRequired,
    AuthenticationRequireFailed,
    Head,
    DownloadFileProgress,
    DownloadFileNameChanged
};

// The callback types a request accepts. Aliases keep the commas of the parameter
// lists out of the registration macro below.
using VoidCallback = std::function<void(void)>;
using BytesCallback = std::function<void(QByteArray)>;
using StringCallback = std::function<void(QString)>;
using VariantMapCallback = std::function<void(QVariantMap)>;
using ReplyCallback = std::function<void(QNetworkReply *)>;
using ProgressCallback = std::function<void(qint64, qint64)>;
using NetworkErrorCallback = std::function<void(QNetworkReply::NetworkError)>;
using PreSharedKeyCallback = std::function<void(QSslPreSharedKeyAuthenticator *)>;
using UrlCallback = std::function<void(QUrl)>;
using SslErrorsCallback = std::function<void(QList<QSslError>)>;
using AuthenticatorCallback = std::function<void(QAuthenticator *)>;
using HeaderPairsCallback = std::function<void(QList<QNetworkReply::RawHeaderPair>)>;
using HeaderMapCallback = std::function<void(QMap<QString, QString>)>;

// Registers T under exactly the given name. Qt's own registration normalises names
// ("std::function<void(void)>"), but callback keys carry the spaced spelling.
template<typename T> int registerCallbackType(const char *name)
{
    // Starts from the flags Qt's traits derive for T and adds WasDeclaredAsMetaType. This relies
    // on Qt 5's private meta-type helpers.
    QMetaType::TypeFlags flags(QtPrivate::QMetaTypeTypeFlags<T>::Flags);
    flags |= QMetaType::WasDeclaredAsMetaType;
    // registerNormalizedType stores the name exactly as given, with no normalisation, and attaches
    // no meta-object.
    return QMetaType::registerNormalizedType(QByteArray(name), QtMetaTypePrivate::QMetaTypeFunctionHelper<T>::Destruct,
                                             QtMetaTypePrivate::QMetaTypeFunctionHelper<T>::Construct, int(sizeof(T)),
                                             flags, nullptr);
}

// The file-download state carried with a request. The defaults describe a request that writes no
// file and has received nothing.
struct DownloadSettings
{
    bool enabled = false;
    QString fileName;
    bool resumeAllowed = true;
    bool rangeSupported = false;
    qint64 receivedBytes = 0;
    qint64 totalBytes = 0;
    // A transfer that receives nothing for this long is given up like a dropped
    // connection (the retries see it); a slow transfer that keeps sending is never cut.
    qint32 idleTimeoutMs = 30000;
};

class HttpClient;
class HttpResponse;
class HttpDownloader;

using CallbackList = QList<QPair<QString, QVariant>>;

// Copyable, and a copy carries every callback, header and download setting.
class HttpRequest
{
public:
    // The operation is fixed here for the request's whole life; no setter changes it.
    HttpRequest(QNetworkAccessManager::Operation operation, HttpClient *client);
    virtual ~HttpRequest();

    HttpRequest &url(const QString &url);
    HttpRequest &timeoutSeconds(int seconds);
    HttpRequest &timeoutMs(int milliseconds);
    HttpRequest &blocking(bool blocking);
    HttpRequest &retryCount(int count);
    HttpRequest &repeatCount(int count);
    HttpRequest &attribute(QNetworkRequest::Attribute attribute, const QVariant &value);
    HttpRequest &rawHeader(const QByteArray &name, const QByteArray &value);
    HttpRequest &body(BodyKind kind, const QVariant &body);
    HttpRequest &saveToFile(const QString &path, bool resumeAllowed = true);
    // Silence after which a file download's transfer fails; 0 or less: wait forever.
    HttpRequest &idleTimeoutMs(int milliseconds);
    HttpRequest &ignoredSslErrors(const QList<QSslError> &errors);
    HttpRequest &readBufferSize(qint64 size);
    // Largest decoded body a reply read into memory may have; a larger one fails like
    // a network error. 0: no limit (a reader that streams the body itself). File
    // downloads are never limited.
    HttpRequest &maxBodyBytes(qint64 bytes);
    HttpRequest &credentials(const QAuthenticator &authenticator, int maxAttempts);
    HttpRequest &logLevel(int level);

    // QVariant::fromValue needs a meta-type for std::function<void(Args...)>. Only the aliases
    // declared at the end of this header have one, so any other parameter list fails to compile.
    template<typename... Args> HttpRequest &subscribe(CallbackKind kind, const std::function<void(Args...)> &callback)
    {
        return addCallback(kind, QVariant::fromValue(callback));
    }
    // The other way to subscribe: a receiver object and one of its slots, named by signature,
    // instead of a function object.
    HttpRequest &subscribe(CallbackKind kind, QObject *receiver, const char *slotSignature);

    HttpResponse *exec();
    static HttpResponse *exec(const HttpRequest &request, HttpResponse *response);

    // Read access for callers and diagnostics.
    QNetworkAccessManager::Operation operation() const;
    HttpClient *client() const;
    QNetworkReply *reply() const;
    const QNetworkRequest &networkRequest() const;
    BodyKind bodyKind() const;
    const QVariant &body() const;
    int timeoutMs() const;
    bool blocking() const;
    int retryCount() const;
    bool isRetry() const;
    int repeatCount() const;
    int logLevel() const;
    const DownloadSettings &download() const;
    qint64 maxBodyBytes() const;
    const QMap<int, CallbackList> &callbacks() const;

    QString dump() const;

    static QByteArray methodName(QNetworkAccessManager::Operation operation);
    static QString bodyKindName(BodyKind kind);
    static QString headerListText(const QList<QNetworkReply::RawHeaderPair> &headers);
    static QString headerListText(const QNetworkRequest &request);
    static QString prefixLines(const QString &text, const QString &prefix);
    static QString fillTemplate(const QString &pattern, const QMap<QString, QString> &values);
    QString bodyDump() const;

private:
    // Both friends read and change the private fields below without going through the setters.
    friend class HttpResponse;
    friend class HttpDownloader;

    HttpRequest &addCallback(CallbackKind kind, const QVariant &callback);
    // The key is the text kept in the callback's pair. Keys carry the spaced type spelling used at
    // registration, so both spellings must stay identical.
    HttpRequest &addCallback(CallbackKind kind, const QVariant &callback, const QString &key);
    QNetworkReply *send(const QByteArray &verb);
    QNetworkReply *sendMultiPart(const QByteArray &verb, QHttpMultiPart *multiPart, bool built);
    QHttpMultiPart *buildFileMap() const;
    QHttpMultiPart *buildFormData() const;
    void logCritical(const QString &message) const;

    QNetworkAccessManager::Operation m_operation;
    HttpClient *m_client;
    QNetworkReply *m_reply = nullptr;
    QNetworkRequest m_networkRequest;
    BodyKind m_bodyKind = BodyKind::None;
    // Starts as an empty QByteArray, so body() holds a valid QVariant even for a request without a
    // body.
    QVariant m_body = QVariant(QByteArray());
    // -1 means no timeout has been set.
    qint32 m_timeoutMs = -1;
    bool m_blocking = false;
    qint32 m_retryCount = 0;
    bool m_isRetry = false;
    // A request runs once by default (repeat count 1) and is not retried (retry count 0).
    qint32 m_repeatCount = 1;
    QAuthenticator m_credentials;
    qint32 m_maxAuthAttempts = 1;
    qint64 m_readBufferSize = -1;
    // Unlike its neighbours, this field has no default here, so every constructor must give it a
    // value.
    qint64 m_maxBodyBytes;
    QList<QSslError> m_ignoredSslErrors;
    DownloadSettings m_download;
    // Keyed by the kind's integer value. Each list holds (key, callback) pairs, so several
    // callbacks of one kind live side by side, in the order they were added.
    QMap<int, CallbackList> m_callbacks;
    qint32 m_logLevel = 3;
};

} // namespace NetQt

// Plays the part of Q_DECLARE_METATYPE, but registers the type under NAME. The id is registered on
// the first call and cached in an atomic; later calls return the cached id without registering
// again.
#define NETQT_DECLARE_CALLBACK_TYPE(TYPE, NAME)                                                                        \
    template<> struct QMetaTypeId<TYPE>                                                                                \
    {                                                                                                                  \
        enum { Defined = 1 };                                                                                          \
        static int qt_metatype_id()                                                                                    \
        {                                                                                                              \
            static QBasicAtomicInt id = Q_BASIC_ATOMIC_INITIALIZER(0);                                                 \
            if (const int known = id.loadAcquire())                                                                    \
                return known;                                                                                          \
            const int newId = NetQt::registerCallbackType<TYPE>(NAME);                                                 \
            id.storeRelease(newId);                                                                                    \
            return newId;                                                                                              \
        }                                                                                                              \
    };

// Each name must spell the type with the spaces shown here. These names are what the stored
// callback keys use, and a differently spaced spelling would register as a separate type.
NETQT_DECLARE_CALLBACK_TYPE(NetQt::VoidCallback, "std::function<void (void)>")
NETQT_DECLARE_CALLBACK_TYPE(NetQt::BytesCallback, "std::function<void (QByteArray)>")
NETQT_DECLARE_CALLBACK_TYPE(NetQt::StringCallback, "std::function<void (QString)>")
NETQT_DECLARE_CALLBACK_TYPE(NetQt::VariantMapCallback, "std::function<void (QVariantMap)>")
NETQT_DECLARE_CALLBACK_TYPE(NetQt::ReplyCallback, "std::function<void (QNetworkReply*)>")
NETQT_DECLARE_CALLBACK_TYPE(NetQt::ProgressCallback, "std::function<void (qint64, qint64)>")
NETQT_DECLARE_CALLBACK_TYPE(NetQt::NetworkErrorCallback, "std::function<void (QNetworkReply::NetworkError)>")
NETQT_DECLARE_CALLBACK_TYPE(NetQt::PreSharedKeyCallback, "std::function<void (QSslPreSharedKeyAuthenticator*)>")
NETQT_DECLARE_CALLBACK_TYPE(NetQt::UrlCallback, "std::function<void (QUrl)>")
NETQT_DECLARE_CALLBACK_TYPE(NetQt::SslErrorsCallback, "std::function<void (QList<QSslError>)>")
NETQT_DECLARE_CALLBACK_TYPE(NetQt::AuthenticatorCallback, "std::function<void (QAuthenticator*)>")
NETQT_DECLARE_CALLBACK_TYPE(NetQt::HeaderPairsCallback, "std::function<void (QList<QNetworkReply::RawHeaderPair>)>")
NETQT_DECLARE_CALLBACK_TYPE(NetQt::HeaderMapCallback, "std::function<void (QMap<QString, QString>)>")

#undef NETQT_DECLARE_CALLBACK_TYPE
