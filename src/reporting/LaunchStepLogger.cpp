/*
 * Reports launch progress and failures to a log service as signed GET requests. Each report starts
 * from buildRecord, which stamps the device time and the seconds since the previous report, then
 * moves that reference forward, so records must be built in the order they are sent. Step reports
 * are sent without blocking. Error reports add system and error fields, are trimmed to fit the
 * service's length limit, and block until done or timed out. The HTTP client is created lazily and
 * is not copied with the logger.
 */
#include "reporting/LaunchStepLogger.h"

#include "netqt/HttpClient.h"
#include "platform/Constants.h"
#include "platform/Utils.h"
#include "reportprotocol/SignedQuery.h"

#include <QDateTime>
#include <QDebug>
#include <QRegularExpression>
#include <QSysInfo>

namespace Orvane {

const QString LaunchStepLogger::kStepLogPath = QStringLiteral("/Api/ClientServer/starterStepLog");
const QString LaunchStepLogger::kBugLogPath = QStringLiteral("/Api/ClientServer/starterBugLog");

namespace {

quint64 nowSeconds()
{
    return static_cast<quint64>(QDateTime::currentSecsSinceEpoch());
}

} // namespace

// Braces are stripped from the uuid, e.g. "{ab-12}" becomes "ab-12". The first report's cost is
// measured from construction.
LaunchStepLogger::LaunchStepLogger(const QString &uuid, int pfId, int channelId, quint64 launcherVersion,
                                   quint64 gameVersion)
    : m_uuid(QString(uuid).remove(QRegularExpression(QStringLiteral("[{}]+"))))
    , m_pfId(pfId)
    , m_channelId(channelId)
    , m_launcherVersion(launcherVersion)
    , m_gameVersion(gameVersion)
    , m_systemName(QSysInfo::prettyProductName())
    , m_systemType(QSysInfo::productType())
    , m_systemVersion(QSysInfo::productVersion())
    , m_lastReportTime(nowSeconds())
    , m_serviceBaseUrl(kDefaultLogServerUrl)
{
}

// Copying goes through the assignment. It copies identity, system texts, timing and base URL, but
// not the client, so a copy creates its own client on its first send.
LaunchStepLogger::LaunchStepLogger(const LaunchStepLogger &other)
{
    *this = other;
}

LaunchStepLogger &LaunchStepLogger::operator=(const LaunchStepLogger &other)
{
    if (this == &other)
        return *this;
    m_uuid = other.m_uuid;
    m_pfId = other.m_pfId;
    m_channelId = other.m_channelId;
    m_launcherVersion = other.m_launcherVersion;
    m_gameVersion = other.m_gameVersion;
    m_systemName = other.m_systemName;
    m_systemType = other.m_systemType;
    m_systemVersion = other.m_systemVersion;
    m_lastReportTime = other.m_lastReportTime;
    m_serviceBaseUrl = other.m_serviceBaseUrl;
    return *this;
}

LaunchStepLogger::~LaunchStepLogger() = default;

void LaunchStepLogger::setServiceBaseUrl(const QString &baseUrl)
{
    // An empty base URL falls back to the default log server.
    m_serviceBaseUrl = baseUrl.isEmpty() ? kDefaultLogServerUrl : baseUrl;
}

QMap<QString, QString> LaunchStepLogger::buildRecord(const LaunchStep &step)
{
    m_step = step;
    const quint64 now = nowSeconds();
    // A clock that moved backwards gives a cost of 0 instead of a wrapped unsigned difference.
    const quint64 cost = now >= m_lastReportTime ? now - m_lastReportTime : 0;
    QMap<QString, QString> record;
    record.insert(QStringLiteral("uuid"), m_uuid);
    record.insert(QStringLiteral("pf_id"), QString::number(m_pfId));
    record.insert(QStringLiteral("channel_id"), QString::number(m_channelId));
    record.insert(QStringLiteral("launcher_version"), QString::number(m_launcherVersion));
    record.insert(QStringLiteral("game_version"), QString::number(m_gameVersion));
    record.insert(QStringLiteral("step"), QString::number(m_step));
    record.insert(QStringLiteral("deviceTime"), QString::number(now));
    record.insert(QStringLiteral("costTime"), QString::number(cost));
    m_lastReportTime = now;
    return record;
}

QUrl LaunchStepLogger::endpoint(const QString &path) const
{
    QString base = m_serviceBaseUrl;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl(base + path);
}

void LaunchStepLogger::logStep(const LaunchStep &step)
{
    const QUrl url = SignedQuery::signedUrl(endpoint(kStepLogPath), buildRecord(step));
    sendToServer(url, false);
}

void LaunchStepLogger::logErrorStep(const LaunchStep &step, const ErrorCode &code, const QString &content,
                                    const QString &detail, const QString &errorUrl)
{
    QMap<QString, QString> record = buildRecord(step);
    record.insert(QStringLiteral("error_content"), content + QStringLiteral(" : ") + detail);
    record.insert(QStringLiteral("cpu"), m_systemName);
    record.insert(QStringLiteral("system"), m_systemType);
    record.insert(QStringLiteral("system_version"), m_systemVersion);
    record.insert(QStringLiteral("error_url"), errorUrl);
    const QUrl base = endpoint(kBugLogPath);
    // fitTarget and signedUrl get the same time, so the length checked is that of the URL actually
    // signed. Only the path and query are measured, without scheme and host.
    const quint32 time = quint32(nowSeconds());
    // The service refuses a request longer than it takes, and the report would
    // be lost: a long detail is cut at its end, the failed URL only after it.
    if (!SignedQuery::fitTarget(base.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority), &record, time,
                                {QStringLiteral("error_content"), QStringLiteral("error_url")}))
        qWarning() << "failure report too long even without its texts";
    sendToServer(SignedQuery::signedUrl(base, record, time), true);
    qDebug() << "LaunchStep : " << int(step) << " ErrorCode :" << int(code) << content << detail << errorUrl;
}

NetQt::HttpClient *LaunchStepLogger::client()
{
    // Created on first use with no parent, and kept for later reports.
    if (!m_client)
        m_client = std::make_unique<NetQt::HttpClient>(nullptr);
    return m_client.get();
}

void LaunchStepLogger::sendToServer(const QUrl &url, bool block)
{
    // The reply body is ignored and an error only writes the URL to the debug log. block is false
    // for step reports and true for error reports, and the timeout applies to both.
    const QString text = url.toString();
    // A silent service must not freeze start-up: failure reports give up after
    // kFailureReportTimeoutMs, like a report lost on the way.
    client()
        ->get(text)
        .subscribe(NetQt::CallbackKind::Finished, std::function<void(QByteArray)>([](QByteArray) {}))
        .subscribe(NetQt::CallbackKind::Error,
                   std::function<void(QByteArray)>([text](QByteArray) { qDebug() << "upload url error: " << text; }))
        .timeoutMs(kFailureReportTimeoutMs)
        .blocking(block)
        .exec();
}

} // namespace Orvane
