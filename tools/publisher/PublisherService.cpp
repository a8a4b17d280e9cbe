#include "PublisherService.h"

#include "TestHttpServer.h"
#include "reportprotocol/ReportDecoder.h"
#include "reportprotocol/SignedQuery.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimer>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace OrvanePublisher {

using Orvane::DecodedReport;
using Orvane::ReportDecoder;

namespace {

// Leaves a control request's reply time to leave before the socket closes.
constexpr int kMinimumOfflineDelayMs = 200;
// This is the pause between attempts to bind the port again after an offline period.
constexpr int kRestartRetryMs = 500;

// Only the two report routes reach this function; any route other than StepLog is named as the bug
// log.
QString endpointName(Route route)
{
    return route == Route::StepLog ? QStringLiteral("starterStepLog") : QStringLiteral("starterBugLog");
}

QJsonObject fieldsObject(const DecodedReport &report)
{
    QJsonObject fields;
    // Each decoded pair becomes a JSON key; when a name repeats, the last value wins.
    for (const auto &field : report.fields)
        fields.insert(field.first, field.second);
    return fields;
}

} // namespace

PublisherService::PublisherService(const ServiceOptions &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_layout(options.contentDir)
    , m_reports(options.reportsFile.isEmpty() ? m_layout.defaultReportsFile() : options.reportsFile)
{
    // Fault switches change on server threads (control requests): the
    // reactions that touch the server run on this object's thread.
    connect(&m_faults, &FaultSwitches::transferFaultsChanged, this, &PublisherService::applyTransferFaults,
            Qt::QueuedConnection);
    connect(&m_faults, &FaultSwitches::offlineRequested, this, &PublisherService::goOffline, Qt::QueuedConnection);
}

PublisherService::~PublisherService()
{
    stop();
}

bool PublisherService::start(QString *error)
{
    // Refuses to start on a folder without content; the command line builds content before calling
    // this.
    if (!m_layout.hasContent()) {
        *error = QStringLiteral("no content in %1 (run \"orvane-publisher build\" first)").arg(m_layout.root());
        return false;
    }
    // The configured port, possibly 0, is taken again on every start; startServer replaces it with
    // the bound port, which later restarts bind again.
    m_port = m_options.port;
    if (!startServer(error))
        return false;
    // When nginx fails, the built-in server that is already running is stopped too, so start
    // either succeeds fully or leaves nothing listening.
    if (m_options.nginxCdn &&
        !m_nginx.start(m_layout.root(), m_layout.root() + QStringLiteral("/nginx"), m_options.nginxPort, error)) {
        stop();
        return false;
    }
    // This flag is cleared only on success; the timers of goOffline and comeBack check it, so they
    // do nothing after stop().
    m_stopped = false;
    return true;
}

void PublisherService::stop()
{
    m_stopped = true;
    // Resetting the server closes its port and is exactly what isOnline() tests.
    m_server.reset();
    m_nginx.stop();
}

bool PublisherService::startServer(QString *error)
{
    auto server = std::make_unique<OrvaneTest::TestHttpServer>();
    OrvaneTest::ConnectionLimits limits;
    // The limits come from ServiceOptions; a negative body limit becomes 0.
    limits.requestTimeoutMs = m_options.requestTimeoutSeconds * 1000;
    limits.maxBodyBytes = static_cast<size_t>(qMax<qint64>(0, m_options.maxRequestBodyBytes));
    server->setConnectionLimits(limits);
    // Every start and restart builds a new server, so routes and limits are registered again each
    // time.
    registerRoutes(server.get());
    if (!server->start(m_port)) {
        *error = QStringLiteral("cannot listen on 127.0.0.1:%1").arg(m_port);
        return false;
    }
    // Reads back the bound port, so a requested 0 becomes the port that the system chose.
    m_port = server->port();
    m_server = std::move(server);
    // A new server starts without fault plans; the current transfer faults are applied again so
    // that they survive an offline period.
    applyTransferFaults();
    return true;
}

void PublisherService::registerRoutes(OrvaneTest::TestHttpServer *server)
{
    using Request = httplib::Request;
    using Response = httplib::Response;
    // The handlers capture this, so the server must go before the service does; the destructor's
    // call to stop() resets it.
    server->onRequest("*", ContentLayout::configPath(), [this](const Request &q, Response &r) { handleConfig(q, r); });
    server->onRequest("*", ContentLayout::stepLogPath(),
                      [this](const Request &q, Response &r) { handleReport(Route::StepLog, q, r); });
    server->onRequest("*", ContentLayout::bugLogPath(),
                      [this](const Request &q, Response &r) { handleReport(Route::BugLog, q, r); });
    server->onRequest("*", ContentLayout::packageJsonUrlPath(), [this](const Request &q, Response &r) {
        handleDocument(Route::Manifest, m_layout.packageJson(), q, r);
    });
    // The updater asks for "<launcher CDN>" + "/version/version.json"; with the
    // CDN base ending in "/" that path carries a double slash, which static
    // servers (nginx) merge. Accept it the same way.
    server->onRequest(
        "*", QStringLiteral("/cdn/launcher/+version/version\\.json"),
        [this](const Request &q, Response &r) { handleDocument(Route::VersionFile, m_layout.versionJson(), q, r); });
    // Matches the control path alone or followed by any subpath; handleControl tells them apart.
    server->onRequest("*", ContentLayout::controlUrlPath() + QStringLiteral("(/.*)?"),
                      [this](const Request &q, Response &r) { handleControl(q, r); });
    // The built-in CDN route is registered even with nginx; the reply from configReply then sends
    // clients to nginx's port.
    server->serveDirectory(ContentLayout::cdnUrlPath(), m_layout.cdnDir());
    server->serveDirectory(ContentLayout::newsUrlPath(), m_layout.newsDir());
}

bool PublisherService::isOnline() const
{
    return m_server != nullptr;
}

QString PublisherService::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QString PublisherService::cdnBaseUrl() const
{
    return m_options.nginxCdn ? m_nginx.baseUrl() : baseUrl();
}

QJsonObject PublisherService::configReply() const
{
    // The news pages always come from the built-in server, even when nginx serves the CDN.
    const QString news = baseUrl() + ContentLayout::newsUrlPath();
    return QJsonObject{
        {QStringLiteral("code"), 0},
        {QStringLiteral("msg"), QStringLiteral("success")},
        {QStringLiteral("data"),
         QJsonObject{{QStringLiteral("launcher"), QJsonObject{{QStringLiteral("launcher_cdn_url"),
                                                               cdnBaseUrl() + ContentLayout::launcherCdnUrlPath()}}},
                     {QStringLiteral("game"),
                      QJsonObject{{QStringLiteral("game_cdn_url"), cdnBaseUrl() + ContentLayout::gameCdnUrlPath()}}},
                     {QStringLiteral("channel"),
                      QJsonObject{{QStringLiteral("background_url"), news + QStringLiteral("/index.html")},
                                  {QStringLiteral("user_agreement_url"), news + QStringLiteral("/agreement.html")},
                                  {QStringLiteral("privacy_policy_url"), news + QStringLiteral("/privacy.html")}}}}}};
}

QJsonObject PublisherService::status() const
{
    return QJsonObject{
        {QStringLiteral("service"), baseUrl()},
        {QStringLiteral("config"), baseUrl() + ContentLayout::configPath()},
        {QStringLiteral("stepLog"), baseUrl() + ContentLayout::stepLogPath()},
        {QStringLiteral("bugLog"), baseUrl() + ContentLayout::bugLogPath()},
        {QStringLiteral("gameCdn"), cdnBaseUrl() + ContentLayout::gameCdnUrlPath()},
        {QStringLiteral("launcherCdn"), cdnBaseUrl() + ContentLayout::launcherCdnUrlPath()},
        {QStringLiteral("news"), baseUrl() + ContentLayout::newsUrlPath() + QStringLiteral("/index.html")},
        {QStringLiteral("cdnServer"), m_options.nginxCdn ? QStringLiteral("nginx") : QStringLiteral("builtin")},
        {QStringLiteral("content"), m_layout.root()},
        {QStringLiteral("reports"), m_reports.path()},
        {QStringLiteral("faults"), m_faults.describe()}};
}

void PublisherService::handleConfig(const httplib::Request &request, httplib::Response &response)
{
    // An injected error is answered before the signature is checked, so even an unsigned request
    // receives it.
    if (answerInjectedError(Route::Config, response))
        return;
    SignedQuery query = SignedQuery::fromTarget(QByteArray::fromStdString(request.target));
    if (refuseUnsigned(query, request, response))
        return;
    QJsonObject reply = configReply();
    // Applies the missing-key fault switch to the finished reply before it is sent.
    m_faults.applyMissingKey(&reply);
    replyJson(response, 200, reply);
}

void PublisherService::handleReport(Route route, const httplib::Request &request, httplib::Response &response)
{
    if (answerInjectedError(route, response))
        return;
    SignedQuery query = SignedQuery::fromTarget(QByteArray::fromStdString(request.target));
    if (refuseUnsigned(query, request, response))
        return;
    const QStringList keys = route == Route::StepLog ? ReportDecoder::stepReportKeys() : ReportDecoder::bugReportKeys();
    // Each stored line keeps both the decoded fields and the raw data, along with the decoding
    // method, so a report stays readable even when decoding falls short.
    const DecodedReport report = ReportDecoder::decode(query.data(), keys);
    const QJsonObject fields = fieldsObject(report);
    const QJsonObject line{{QStringLiteral("received"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
                           {QStringLiteral("endpoint"), endpointName(route)},
                           {QStringLiteral("time"), query.timeText()},
                           {QStringLiteral("decoding"), report.method},
                           {QStringLiteral("report"), fields},
                           {QStringLiteral("data"), query.data()}};
    // When the append fails, the answer is 500, so the client learns that its report was not kept.
    if (!m_reports.append(line)) {
        replyMessage(response, 500, QStringLiteral("cannot store the report in %1").arg(m_reports.path()));
        return;
    }
    qInfo().noquote() << endpointName(route) << "step" << fields.value(QStringLiteral("step")).toString()
                      << fields.value(QStringLiteral("error_content")).toString();
    replyJson(response, 200,
              QJsonObject{{QStringLiteral("code"), 0}, {QStringLiteral("msg"), QStringLiteral("success")}});
}

void PublisherService::handleDocument(Route route, const QString &file, const httplib::Request &,
                                      httplib::Response &response)
{
    if (answerInjectedError(route, response))
        return;
    QFile document(file);
    if (!document.open(QIODevice::ReadOnly)) {
        replyMessage(response, 404, QStringLiteral("not found"));
        return;
    }
    const QByteArray bytes = document.readAll();
    // Content that is not a JSON object gives an empty object; if no fault changes it, the
    // original bytes still go out unchanged, because it equals the copy.
    QJsonObject object = QJsonDocument::fromJson(bytes).object();
    const QJsonObject original = object;
    // Only the manifest takes the wrong-md5 fault; both documents take missing-key.
    if (route == Route::Manifest)
        m_faults.applyWrongMd5(&object);
    m_faults.applyMissingKey(&object);
    // Untouched documents go out byte for byte as they lie on disk.
    const QByteArray body = object == original ? bytes : QJsonDocument(object).toJson(QJsonDocument::Indented);
    response.status = 200;
    response.set_content(body.toStdString(), "application/json");
}

void PublisherService::handleControl(const httplib::Request &request, httplib::Response &response)
{
    const QString path = QString::fromStdString(request.path);
    // Only an exact match reaches the fault control; the faults path with a trailing slash gets
    // 404.
    if (path == ContentLayout::controlUrlPath() + QStringLiteral("/faults")) {
        handleFaultControl(request, response);
        return;
    }
    if (path == ContentLayout::controlUrlPath() || path == ContentLayout::controlUrlPath() + QLatin1Char('/')) {
        replyJson(response, 200, status());
        return;
    }
    replyMessage(response, 404, QStringLiteral("unknown control path"));
}

void PublisherService::handleFaultControl(const httplib::Request &request, httplib::Response &response)
{
    // DELETE clears all switches, POST and PUT add one switch for each non-empty line of the body,
    // and GET and HEAD only report.
    if (request.method == "DELETE") {
        m_faults.clear();
    } else if (request.method == "POST" || request.method == "PUT") {
        const QStringList switches = QString::fromUtf8(QByteArray::fromStdString(request.body))
                                         .split(QRegularExpression(QStringLiteral("[\\r\\n]+")), Qt::SkipEmptyParts);
        for (const QString &faultSwitch : switches) {
            QString error;
            // Switches from lines before the failing one stay added; the 400 reply lists the set
            // that results.
            if (!m_faults.add(faultSwitch, &error)) {
                replyJson(
                    response, 400,
                    QJsonObject{{QStringLiteral("error"), error}, {QStringLiteral("faults"), m_faults.describe()}});
                return;
            }
        }
    } else if (request.method != "GET" && request.method != "HEAD") {
        replyMessage(response, 405, QStringLiteral("use GET, POST or DELETE"));
        return;
    }
    // A client that clears a stall and at once asks for a package must not
    // still meet the stall: the answer waits until the routes have the change.
    waitForFaultsApplied();
    replyJson(response, 200, QJsonObject{{QStringLiteral("faults"), m_faults.describe()}});
}

void PublisherService::waitForFaultsApplied()
{
    // The change reached the service's thread as a queued call; a marker
    // queued after it runs after it. Bounded, so that a service that is
    // stopping (and waits for this worker) is never held up for long.
    auto applied = std::make_shared<std::atomic_bool>(false);
    // The flag is owned by a shared_ptr, so the queued lambda still has a valid target when this
    // wait times out and returns first.
    QMetaObject::invokeMethod(
        this, [applied] { applied->store(true); }, Qt::QueuedConnection);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every 2 ms for up to 10 s; if the service thread does not run the marker in time, the
    // reply goes out anyway.
    while (!applied->load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

bool PublisherService::refuseUnsigned(SignedQuery &query, const httplib::Request &request, httplib::Response &response)
{
    // Checks the signature and time against the current time, allowing the skew given by
    // --max-skew.
    const SignedQuery::Status result = query.verify(QDateTime::currentSecsSinceEpoch(), m_options.maxSkewSeconds);
    if (result == SignedQuery::Status::Valid)
        return false;
    // Malformed maps to 400, Oversized to 414, and every other refusal to 403.
    const int status = result == SignedQuery::Status::Malformed   ? 400
                       : result == SignedQuery::Status::Oversized ? 414
                                                                  : 403;
    qWarning().noquote() << "refused" << QString::fromStdString(request.path) << SignedQuery::statusText(result);
    replyJson(response, status,
              QJsonObject{{QStringLiteral("code"), status}, {QStringLiteral("msg"), SignedQuery::statusText(result)}});
    return true;
}

bool PublisherService::answerInjectedError(Route route, httplib::Response &response)
{
    // With no error-500 fault to take for this route, it returns false and leaves the response
    // alone.
    if (!m_faults.takeError500(route))
        return false;
    replyJson(
        response, 500,
        QJsonObject{{QStringLiteral("code"), 500}, {QStringLiteral("msg"), QStringLiteral("injected server error")}});
    return true;
}

void PublisherService::replyJson(httplib::Response &response, int status, const QJsonObject &body)
{
    response.status = status;
    // Sends compact JSON with a charset, unlike handleDocument, which keeps the file's own bytes.
    response.set_content(QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(),
                         "application/json; charset=utf-8");
}

void PublisherService::replyMessage(httplib::Response &response, int status, const QString &message)
{
    replyJson(response, status, QJsonObject{{QStringLiteral("code"), status}, {QStringLiteral("msg"), message}});
}

void PublisherService::applyTransferFaults()
{
    // This also runs from startServer; while offline there is no server to configure, and the
    // faults are applied again on restart.
    if (!m_server)
        return;
    const TransferFaults faults = m_faults.transferFaults();
    OrvaneTest::FaultPlan packages;
    packages.stallAfterBytes = faults.stallAfterBytes;
    packages.stallMs = faults.stallMs;
    packages.dropAfterBytes = faults.dropAfterBytes;
    packages.dropTimes = faults.dropTimes;
    // A negative count sets forceStatus to 500; a count of zero or more goes to failFirst.
    auto setErrors = [](OrvaneTest::FaultPlan *faultPlan, int count) {
        if (count < 0)
            faultPlan->forceStatus = 500;
        else
            faultPlan->failFirst = count;
    };
    setErrors(&packages, faults.packagesErrorCount);
    OrvaneTest::FaultPlan news;
    setErrors(&news, faults.newsErrorCount);
    // The package transfer faults cover the whole CDN path, while the news path gets only the
    // error faults.
    m_server->setFault(ContentLayout::cdnUrlPath(), packages);
    m_server->setFault(ContentLayout::newsUrlPath(), news);
}

void PublisherService::goOffline(int seconds, int delaySeconds)
{
    // The delay is at least 200 ms: delaySeconds 0 gives 200 ms, and 3 gives 3000 ms.
    const int delayMs = qMax(kMinimumOfflineDelayMs, delaySeconds * 1000);
    QTimer::singleShot(delayMs, this, [this, seconds] {
        // The timer can fire after stop(), or when the server is already gone, and then it does
        // nothing.
        if (m_stopped || !m_server)
            return;
        qInfo().noquote() << "offline for" << seconds << "s: connections to port" << m_port << "are refused";
        // Destroying the server closes the port, so new connections are refused until comeBack
        // binds it again.
        m_server.reset();
        emit onlineChanged(false);
        // The restart is scheduled for the end of the offline period.
        QTimer::singleShot(seconds * 1000, this, &PublisherService::comeBack);
    });
}

void PublisherService::comeBack()
{
    // Does nothing after stop(), or when the server is already back.
    if (m_stopped || m_server)
        return;
    QString error;
    if (!startServer(&error)) {
        // Another program may hold the port for a moment; keep trying.
        QTimer::singleShot(kRestartRetryMs, this, &PublisherService::comeBack);
        return;
    }
    qInfo().noquote() << "online again on" << baseUrl();
    emit onlineChanged(true);
}

} // namespace OrvanePublisher
