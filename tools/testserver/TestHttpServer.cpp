#include "TestHttpServer.h"

#include "ConnectionReaper.h"
#include "ContentResponder.h"
#include "FaultState.h"
#include "GeneratedBody.h"
#include "GuardedServer.h"
#include "RequestLog.h"
#include "RouteTable.h"
#include "StopSignal.h"

#include <QRegularExpression>

#include <httplib.h>

#include <chrono>
#include <thread>
#include <vector>

namespace OrvaneTest {

namespace {

// Slow and stalled responses each hold a worker thread; enough of them that a test
// with many parallel connections never queues behind a stalled one.
constexpr size_t WorkerThreads = 48;

// Set while a request went through the routing step on this worker thread, so that
// the logger records only the requests httplib answered by itself (bad request line,
// malformed Range).
thread_local bool t_requestRecorded = false;

// Copies method, path, target and body, and takes the query as the text after the first '?' of the
// target. Header names are lower-cased and repeats are joined, e.g. "Accept: a" and "accept: b"
// give accept = "a, b".
RecordedRequest recordOf(const httplib::Request &req)
{
    RecordedRequest record;
    record.method = QByteArray::fromStdString(req.method);
    record.path = QByteArray::fromStdString(req.path);
    record.target = QByteArray::fromStdString(req.target);
    const int question = record.target.indexOf('?');
    if (question >= 0)
        record.query = record.target.mid(question + 1);
    for (const auto &header : req.headers) {
        // httplib stores the peer address among the request headers.
        if (header.first == "REMOTE_ADDR" || header.first == "REMOTE_PORT")
            continue;
        const QByteArray name = QByteArray::fromStdString(header.first).toLower();
        const QByteArray value = QByteArray::fromStdString(header.second);
        const auto existing = record.headers.constFind(name);
        record.headers.insert(name, existing == record.headers.constEnd() ? value : *existing + ", " + value);
    }
    record.body = QByteArray::fromStdString(req.body);
    return record;
}

// Turns the internal intent header into the real Accept-Ranges. The intent and any Accept-Ranges
// already set are erased, and a non-empty intent value becomes the header. An empty intent leaves
// no Accept-Ranges at all.
void applyAcceptRangesIntent(httplib::Response &res)
{
    const auto intent = res.headers.find(ContentResponder::AcceptRangesIntent);
    if (intent == res.headers.end())
        return;
    const std::string value = intent->second;
    res.headers.erase(ContentResponder::AcceptRangesIntent);
    res.headers.erase("Accept-Ranges");
    if (!value.empty())
        res.set_header("Accept-Ranges", value);
}

// httplib parses a multipart body into a map ordered by field name and leaves the body
// empty. Reading it through a content reader keeps the parts in the order they were
// sent; the recorded body lists them as "Content-Disposition: form-data; name=\"…\""
// (plus "; filename=\"…\"") "\r\n\r\n" content "\r\n", one after the other.
// False when the body did not arrive whole or grew past the server's limit.
bool readBodyInArrivalOrder(httplib::Request &req, const httplib::ContentReader &reader)
{
    // A plain body is appended chunk by chunk; returning false stops reading once it grows past
    // the limit.
    if (!req.is_multipart_form_data()) {
        return reader([&req](const char *data, size_t length) {
            req.body.append(data, length);
            return !GuardedServer::bodyTooLarge(req.body.size());
        });
    }
    // current points at the part being filled; end() means no part has arrived yet.
    auto current = req.files.end();
    const bool whole = reader(
        [&req, &current](const httplib::MultipartFormData &part) {
            // Ends the previous part's content before this part's header.
            if (current != req.files.end())
                req.body += "\r\n";
            req.body += "Content-Disposition: form-data; name=\"" + part.name + "\"";
            if (!part.filename.empty())
                req.body += "; filename=\"" + part.filename + "\"";
            req.body += "\r\n\r\n";
            // Chunks that follow go to this part's content until the next header arrives.
            current = req.files.emplace(part.name, part);
            return true;
        },
        [&req, &current](const char *data, size_t length) {
            req.body.append(data, length);
            current->second.content.append(data, length);
            return !GuardedServer::bodyTooLarge(req.body.size());
        });
    // Ends the last part; nothing is added when no part arrived.
    if (current != req.files.end())
        req.body += "\r\n";
    return whole;
}

} // namespace

class TestHttpServer::Private
{
public:
    // A handler from onRequest. pattern is kept for exact comparison and for re-registration;
    // regex is its anchored form.
    struct CustomRoute
    {
        QByteArray method;
        QString pattern;
        QRegularExpression regex;
        Handler handler;
    };

    // m_routes and m_stop are declared before m_responder, so they are constructed before the
    // responder is built with them.
    Private()
        : m_responder(m_routes, m_stop)
    {
    }

    void configure(httplib::Server &server);
    std::unique_ptr<httplib::Server> createServer() const;
    void dispatch(const httplib::Request &req, httplib::Response &res);
    Handler customHandlerFor(const httplib::Request &req) const;

    RouteTable m_routes;
    RequestLog m_log;
    StopSignal m_stop;
    ContentResponder m_responder;
    mutable std::mutex m_customMutex;
    std::vector<CustomRoute> m_custom;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    quint16 m_port = 0;
    ConnectionLimits m_limits;
};

std::unique_ptr<httplib::Server> TestHttpServer::Private::createServer() const
{
    // Guarded limits use GuardedServer; otherwise a plain server gets a pool of WorkerThreads in
    // place of httplib's default.
    if (m_limits.guarded())
        return std::make_unique<GuardedServer>(m_limits);
    auto server = std::make_unique<httplib::Server>();
    server->new_task_queue = [] { return new httplib::ThreadPool(WorkerThreads); };
    return server;
}

void TestHttpServer::Private::configure(httplib::Server &server)
{
    server.set_tcp_nodelay(true);
    // Time-outs are in seconds; one keep-alive connection serves at most 100 requests.
    server.set_read_timeout(30);
    server.set_write_timeout(60);
    server.set_keep_alive_max_count(100);
    const auto handler = [this](const httplib::Request &req, httplib::Response &res) { dispatch(req, res); };
    // The pattern ".*" matches every path, so each request of these methods reaches dispatch.
    server.Get(".*", handler);
    // POST and PUT read their body through a content reader; PATCH, DELETE and OPTIONS leave body
    // reading to httplib.
    const auto bodyHandler = [this](const httplib::Request &req, httplib::Response &res,
                                    const httplib::ContentReader &reader) {
        // The request object is a non-const local of httplib's request loop.
        auto &request = const_cast<httplib::Request &>(req);
        if (!readBodyInArrivalOrder(request, reader)) {
            // Handlers never see half a body.
            const bool tooLarge = GuardedServer::bodyTooLarge(request.body.size());
            // shrink_to_fit also frees the partial body's memory, not only its length.
            request.body.clear();
            request.body.shrink_to_fit();
            // 413 when the body grew past the limit, 400 when it stopped arriving.
            res.status = tooLarge ? 413 : 400;
            res.set_content(tooLarge ? "request body too large" : "request body not received whole", "text/plain");
            return;
        }
        dispatch(req, res);
    };
    server.Post(".*", bodyHandler);
    server.Put(".*", bodyHandler);
    server.Patch(".*", handler);
    server.Delete(".*", handler);
    server.Options(".*", handler);
    server.set_post_routing_handler(
        [](const httplib::Request &, httplib::Response &res) { applyAcceptRangesIntent(res); });
    // Runs after each answered request. A request that dispatch already logged only resets the
    // flag for the next request on this thread.
    server.set_logger([this](const httplib::Request &req, const httplib::Response &) {
        if (!t_requestRecorded)
            m_log.append(recordOf(req));
        t_requestRecorded = false;
    });
}

void TestHttpServer::Private::dispatch(const httplib::Request &req, httplib::Response &res)
{
    // Set first, so the logger skips this request.
    t_requestRecorded = true;
    m_log.append(recordOf(req));
    // A custom route wins over route-table content for the same path.
    if (const Handler handler = customHandlerFor(req)) {
        handler(req, res);
        return;
    }
    // httplib would cut the body to the parsed Range by itself; served content decides
    // per RangeMode whether a Range is honoured, so the parsed ranges are dropped here.
    // The request object is a non-const local of httplib's request loop.
    const_cast<httplib::Request &>(req).ranges.clear();
    m_responder.respond(req, res);
}

TestHttpServer::Handler TestHttpServer::Private::customHandlerFor(const httplib::Request &req) const
{
    const QByteArray method = QByteArray::fromStdString(req.method);
    const QString path = QString::fromStdString(req.path);
    // Routes are tried in registration order, and a GET route also answers HEAD. A copy of the
    // handler is returned and runs in dispatch after this lock is released, so a handler may call
    // onRequest.
    std::lock_guard<std::mutex> lock(m_customMutex);
    for (const CustomRoute &route : m_custom) {
        const bool methodMatches =
            route.method == "*" || route.method == method || (method == "HEAD" && route.method == "GET");
        if (methodMatches && (route.pattern == path || route.regex.match(path).hasMatch()))
            return route.handler;
    }
    return {};
}

TestHttpServer::TestHttpServer()
    : m_d(new Private)
{
}

void TestHttpServer::setConnectionLimits(const ConnectionLimits &limits)
{
    m_d->m_limits = limits;
}

TestHttpServer::~TestHttpServer()
{
    stop();
}

bool TestHttpServer::start(quint16 port)
{
    // A server is already running: this succeeds only when the port asked for is 0 or the one
    // already bound.
    if (m_d->m_server)
        return port == 0 || port == m_d->m_port;
    std::unique_ptr<httplib::Server> server = m_d->createServer();
    m_d->configure(*server);
    // bind_to_any_port returns the chosen port or -1.
    const int bound =
        port == 0 ? server->bind_to_any_port("127.0.0.1") : (server->bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0)
        return false;
    // Only the guarded server widens its listen backlog.
    if (auto *guarded = dynamic_cast<GuardedServer *>(server.get()))
        guarded->widenBacklog();
    // A previous stop() left the signal set; without the reset, sleeps in the new run would return
    // at once.
    m_d->m_stop.reset();
    m_d->m_port = static_cast<quint16>(bound);
    // The raw pointer stays valid for the thread, because stop() joins the thread before resetting
    // m_server.
    httplib::Server *raw = server.get();
    m_d->m_server = std::move(server);
    m_d->m_thread = std::thread([raw] { raw->listen_after_bind(); });
    // The socket already listens; waiting for the accept loop makes an immediate
    // stop() reliable (httplib's stop() does nothing before the loop runs).
    while (!raw->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void TestHttpServer::stop()
{
    if (!m_d->m_server)
        return;
    // The StopSignal goes first, so workers sleeping in delays or stalls return. Then httplib
    // stops its loop, and ConnectionReaper::shutdownAccepted is called for the port before the
    // listen thread is joined.
    m_d->m_stop.stop();
    m_d->m_server->stop();
    ConnectionReaper::shutdownAccepted(m_d->m_port);
    if (m_d->m_thread.joinable())
        m_d->m_thread.join();
    // The server is destroyed only after the join; m_port keeps its last value.
    m_d->m_server.reset();
}

bool TestHttpServer::isRunning() const
{
    return m_d->m_server != nullptr;
}

quint16 TestHttpServer::port() const
{
    return m_d->m_port;
}

QString TestHttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_d->m_port);
}

QString TestHttpServer::url(const QString &path) const
{
    // path is appended as given, so it needs its leading '/'.
    return baseUrl() + path;
}

void TestHttpServer::serveBytes(const QString &path, const QByteArray &body, const FaultPlan &f,
                                const QByteArray &contentType)
{
    m_d->m_routes.addBytes(path, body, f, contentType);
}

void TestHttpServer::serveGenerated(const QString &path, qint64 totalBytes, bool gzip)
{
    // Registered as a custom GET route with the path escaped, so it matches only that literal path
    // and takes priority over route-table content.
    onRequest("GET", QRegularExpression::escape(path),
              [totalBytes, gzip](const httplib::Request &, httplib::Response &res) {
                  if (gzip)
                      res.set_header("Content-Encoding", "gzip");
                  // Each request gets a fresh generator; an empty piece marks the end and closes
                  // the chunked stream.
                  auto body = std::make_shared<GeneratedBody>(totalBytes, gzip);
                  // Not a compressible type, so httplib never compresses it a second time.
                  res.set_chunked_content_provider("application/octet-stream", [body](size_t, httplib::DataSink &sink) {
                      const QByteArray piece = body->next();
                      if (piece.isEmpty()) {
                          sink.done();
                          return true;
                      }
                      return sink.write(piece.constData(), static_cast<size_t>(piece.size()));
                  });
              });
}

void TestHttpServer::serveGeneratedWithLength(const QString &path, qint64 totalBytes, bool gzip)
{
    if (gzip) {
        // The gzip body is built once at registration and shared by every request, so its length
        // is known for Content-Length.
        auto compressed = std::make_shared<QByteArray>(GeneratedBody::wholeGzip(totalBytes));
        onRequest("GET", QRegularExpression::escape(path),
                  [compressed](const httplib::Request &, httplib::Response &res) {
                      res.set_header("Content-Encoding", "gzip");
                      res.set_content(compressed->constData(), static_cast<size_t>(compressed->size()),
                                      "application/octet-stream");
                  });
        return;
    }
    onRequest("GET", QRegularExpression::escape(path), [totalBytes](const httplib::Request &, httplib::Response &res) {
        auto body = std::make_shared<GeneratedBody>(totalBytes, false);
        // The length is totalBytes; returning false on an empty piece ends the provider if the
        // generator runs out first.
        res.set_content_provider(static_cast<size_t>(totalBytes), "application/octet-stream",
                                 [body](size_t, size_t, httplib::DataSink &sink) {
                                     const QByteArray piece = body->next();
                                     return !piece.isEmpty() &&
                                            sink.write(piece.constData(), static_cast<size_t>(piece.size()));
                                 });
    });
}

void TestHttpServer::serveFile(const QString &path, const QString &localFile, const FaultPlan &f)
{
    m_d->m_routes.addFile(path, localFile, f);
}

void TestHttpServer::serveDirectory(const QString &urlPrefix, const QString &localDir, const FaultPlan &f)
{
    m_d->m_routes.addDirectory(urlPrefix, localDir, f);
}

void TestHttpServer::setFault(const QString &path, const FaultPlan &f)
{
    m_d->m_routes.setFault(path, f);
}

void TestHttpServer::removeRoute(const QString &path)
{
    m_d->m_routes.remove(path);
}

void TestHttpServer::onRequest(const QByteArray &method, const QString &pathPattern, Handler handler)
{
    // The method is upper-cased, and the anchored regex must match the whole path.
    Private::CustomRoute route{method.toUpper(), pathPattern,
                               QRegularExpression(QRegularExpression::anchoredPattern(pathPattern)),
                               std::move(handler)};
    std::lock_guard<std::mutex> lock(m_d->m_customMutex);
    // The same method and pattern replace the old route in place, keeping its position in the
    // match order.
    for (Private::CustomRoute &existing : m_d->m_custom) {
        if (existing.method == route.method && existing.pattern == route.pattern) {
            existing = std::move(route); // a test may re-register a route with new behaviour
            return;
        }
    }
    m_d->m_custom.push_back(std::move(route));
}

QList<RecordedRequest> TestHttpServer::requests() const
{
    return m_d->m_log.all();
}

QList<RecordedRequest> TestHttpServer::requestsFor(const QString &path) const
{
    return m_d->m_log.forPath(path);
}

int TestHttpServer::requestCount(const QString &path) const
{
    return m_d->m_log.countFor(path);
}

qint64 TestHttpServer::bytesSent(const QString &path) const
{
    // Only route-table content carries a FaultState; a path served only by a custom route, such as
    // a generated body, reports 0.
    const ServedContent content = m_d->m_routes.resolve(path);
    return content.faults ? content.faults->bytesSent() : 0;
}

void TestHttpServer::clearRequests()
{
    m_d->m_log.clear();
}

} // namespace OrvaneTest
