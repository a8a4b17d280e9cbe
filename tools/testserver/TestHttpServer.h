#pragma once

#include "ConnectionLimits.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace OrvaneTest {

// How a route answers "Range" requests and what it advertises in "Accept-Ranges".
enum class RangeMode {
    Bytes, // "Accept-Ranges: bytes"; a satisfiable Range gets 206 + Content-Range
    Absent, // no Accept-Ranges header, Range ignored (200, whole body)
    None, // "Accept-Ranges: none", Range ignored
    CapitalBytes, // "Accept-Ranges: Bytes", Range ignored
    IgnoreRange // advertises "bytes" but answers every GET with 200 and the whole body
};

// Faults a route injects. All fields default to "behave like a sound static file server".
struct FaultPlan
{
    int delayBeforeHeadersMs = 0; // sleep before answering (a large value = accepts and never answers)
    qint64 stallAfterBytes = -1; // send this many body bytes, then stall for stallMs, then continue
    int stallMs = 0;
    qint64 dropAfterBytes = -1; // close the connection after this many body bytes of a response
    int dropTimes = -1; // how many responses get the drop (-1 = all)
    qint64 contentLengthOverride = -1; // announce this Content-Length instead of the real one
    RangeMode ranges = RangeMode::Bytes;
    QByteArray contentDisposition; // if non-empty: "Content-Disposition" header value
    int forceStatus = 0; // answer every request with this status and a small text body
    int failFirst = 0; // the first N requests to the route get failStatus
    int failStatus = 500;
    QByteArray redirectTo; // answer 302 with this Location (absolute URL or path)
    QByteArray authUser, authPassword; // if set: Basic auth required, else 401 + WWW-Authenticate
    bool corruptOnce = false; // the first body served has some bytes flipped
    qint64 rangeShift = 0; // a 206 serves (and names in Content-Range) a range moved by this many bytes
    qint64 bytesPerSecond = 0; // throttle (0 = unlimited)
    qint64 contentRangeTotal = -1; // the total named by "Content-Range" of 206/416 answers (-1 = the real size)
    qint64 overrunBytes = 0; // GET bodies carry this many bytes more than they should (HEAD stays right)
    bool chunked = false; // GET bodies sent chunked, without Content-Length
    QList<QPair<QByteArray, QByteArray>> extraHeaders;
};

struct RecordedRequest
{
    QByteArray method;
    QByteArray path; // percent-decoded, without the query string (what routing sees)
    QByteArray query; // raw query string without '?', empty if none
    QMap<QByteArray, QByteArray> headers; // lower-case names; repeated headers joined with ", "
    QByteArray body;
    QByteArray target; // the request target exactly as sent ("/a%20b?v=1")
};

// In-process HTTP/1.1 server on 127.0.0.1 for network tests. Routes are matched on
// the path only (query strings never affect routing). Thread-safe: routes, faults and
// the request record may be changed and read from the test thread while serving.
class TestHttpServer
{
public:
    using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;

    TestHttpServer();
    ~TestHttpServer(); // stops the server
    TestHttpServer(const TestHttpServer &) = delete;
    TestHttpServer &operator=(const TestHttpServer &) = delete;

    // Listens on 127.0.0.1 (port 0 = a free port) and serves on background threads.
    // Returns once the socket is listening; false if the port could not be bound.
    bool start(quint16 port = 0);
    // Takes effect at the next start().
    void setConnectionLimits(const ConnectionLimits &limits);
    // Wakes every stalled or delayed handler, closes the socket and joins the threads.
    void stop();
    bool isRunning() const;

    quint16 port() const;
    QString baseUrl() const; // "http://127.0.0.1:<port>"
    QString url(const QString &path) const; // baseUrl() + path

    void serveBytes(const QString &path, const QByteArray &body, const FaultPlan &f = {},
                    const QByteArray &contentType = "application/octet-stream");
    // A generated body of zeros, sent chunked: `totalBytes` long (-1 = endless), plain or
    // as one gzip stream with "Content-Encoding: gzip" (a gzip bomb).
    void serveGenerated(const QString &path, qint64 totalBytes, bool gzip);
    // The same zeros sent as a real server sends a file: with "Content-Length". Plain, the
    // length is announced and the bytes follow in pieces; with gzip, the whole compressed
    // stream (made here, once) goes out in one piece after its length (1 GiB of zeros is
    // about 1 MB on the wire).
    void serveGeneratedWithLength(const QString &path, qint64 totalBytes, bool gzip);
    // Streamed from disk in chunks: multi-GiB files are fine.
    void serveFile(const QString &path, const QString &localFile, const FaultPlan &f = {});
    // Static files below urlPrefix; paths that leave localDir answer 404.
    void serveDirectory(const QString &urlPrefix, const QString &localDir, const FaultPlan &f = {});
    // Replaces the faults of an existing route (exact path or directory prefix);
    // resets its failFirst / dropTimes / corruptOnce counters.
    void setFault(const QString &path, const FaultPlan &f);
    void removeRoute(const QString &path);

    // Custom route. method is "GET", "POST", "PUT", "DELETE", ... or "*" for any;
    // pathPattern is an exact path or a regular expression matched against the whole path.
    // Custom routes take precedence over served content. The handler runs on a server thread.
    void onRequest(const QByteArray &method, const QString &pathPattern, Handler handler);

    QList<RecordedRequest> requests() const; // every request in arrival order (copy)
    QList<RecordedRequest> requestsFor(const QString &path) const;
    int requestCount(const QString &path) const;
    void clearRequests();
    // Body bytes of served content sent so far by the route that serves path
    // (a folder's own count, unless path has faults of its own); counted per
    // fault state, so setFault() starts it again at 0.
    qint64 bytesSent(const QString &path) const;

private:
    class Private;
    std::unique_ptr<Private> m_d;
};

} // namespace OrvaneTest
