/*
 * Builds the httplib response for one content request. respond resolves the path through the route
 * table and lets answeredByRequestFaults end the request early. Otherwise serveBody resolves the
 * Range header, writes the range headers and has streamBody give httplib a BodyStreamer to pull
 * chunks from. Route extra headers are applied last, over anything set before them. Per-route
 * counters live in the route's FaultState, which all connections share.
 */
#include "ContentResponder.h"

#include "BodyStreamer.h"
#include "ByteRange.h"
#include "FaultState.h"
#include "StopSignal.h"

#include <QFileInfo>

#include <httplib.h>

namespace OrvaneTest {

const char *const ContentResponder::AcceptRangesIntent = "X-OrvaneTest-Accept-Ranges";

namespace {

void setAcceptRangesIntent(httplib::Response &res, const QByteArray &value)
{
    // set_header adds rather than replaces, so the old value is erased first to keep a single
    // intent header.
    res.headers.erase(ContentResponder::AcceptRangesIntent);
    res.set_header(ContentResponder::AcceptRangesIntent, value.toStdString());
}

} // namespace

ContentResponder::ContentResponder(const RouteTable &routes, StopSignal &stop)
    : m_routes(routes)
    , m_stop(stop)
{
}

void ContentResponder::respond(const httplib::Request &req, httplib::Response &res) const
{
    // Every answer starts with an empty intent, so 404 and fault answers carry no Accept-Ranges
    // unless setRangeHeaders or an extra header sets one.
    setAcceptRangesIntent(res, {});
    const ServedContent content = m_routes.resolve(QString::fromStdString(req.path));
    if (content.source == ServedContent::Source::NotFound) {
        setText(res, 404, "Not Found");
        return;
    }
    if (!answeredByRequestFaults(req, res, *content.faults)) {
        if (req.method == "GET" || req.method == "HEAD") {
            serveBody(req, res, content);
        } else {
            setText(res, 405, "Method Not Allowed");
            res.set_header("Allow", "GET, HEAD");
        }
    }
    // This runs after every branch, error answers included, so extra headers can override
    // status-text and range headers alike.
    setExtraHeaders(res, content.faults->faultPlan());
}

bool ContentResponder::answeredByRequestFaults(const httplib::Request &req, httplib::Response &res,
                                               FaultState &faults) const
{
    const FaultPlan &faultPlan = faults.faultPlan();
    // The delay waits on the stop signal, and if the server stops meanwhile the request is
    // answered 503 instead of going on.
    if (!m_stop.sleepFor(faultPlan.delayBeforeHeadersMs)) {
        setText(res, 503, "Server stopping");
        return true;
    }
    if (faultPlan.forceStatus > 0) {
        setText(res, faultPlan.forceStatus, "Forced status " + QByteArray::number(faultPlan.forceStatus));
        return true;
    }
    // forceStatus answers before this point, so forced requests are not counted, but every request
    // that gets here is counted, even one that later fails auth.
    if (faults.takeFailure()) {
        setText(res, faultPlan.failStatus, "Injected failure " + QByteArray::number(faultPlan.failStatus));
        return true;
    }
    if (!isAuthorized(req, faultPlan)) {
        setText(res, 401, "Unauthorized");
        res.set_header("WWW-Authenticate", "Basic realm=\"Orvane test server\"");
        return true;
    }
    if (!faultPlan.redirectTo.isEmpty()) {
        setText(res, 302, "Found");
        res.set_header("Location", faultPlan.redirectTo.toStdString());
        return true;
    }
    return false;
}

void ContentResponder::serveBody(const httplib::Request &req, httplib::Response &res,
                                 const ServedContent &content) const
{
    const FaultPlan &faultPlan = content.faults->faultPlan();
    const qint64 size =
        content.source == ServedContent::Source::Bytes ? content.bytes.size() : QFileInfo(content.localFile).size();
    // In any other range mode the Range header is ignored and the whole body is served.
    const QByteArray rangeHeader =
        faultPlan.ranges == RangeMode::Bytes ? QByteArray::fromStdString(req.get_header_value("Range")) : QByteArray();
    // rangeShift moves only a Partial range; Whole and Unsatisfiable pass through unchanged.
    const ByteRange range = ByteRange::parse(rangeHeader, size).shifted(faultPlan.rangeShift, size);

    setRangeHeaders(res, faultPlan, range, size);
    if (range.kind() == ByteRange::Kind::Unsatisfiable) {
        setText(res, 416, "Range Not Satisfiable");
        return;
    }
    res.status = range.kind() == ByteRange::Kind::Partial ? 206 : 200;
    if (!faultPlan.contentDisposition.isEmpty())
        res.set_header("Content-Disposition", faultPlan.contentDisposition.toStdString());
    streamBody(req, res, content, range);
}

void ContentResponder::setRangeHeaders(httplib::Response &res, const FaultPlan &faultPlan, const ByteRange &range,
                                       qint64 size) const
{
    setAcceptRangesIntent(res, acceptRangesValue(faultPlan.ranges));
    if (range.kind() != ByteRange::Kind::Whole) {
        // A contentRangeTotal of zero or more lets the header announce a total different from the
        // real size.
        const qint64 total = faultPlan.contentRangeTotal >= 0 ? faultPlan.contentRangeTotal : size;
        res.set_header("Content-Range", range.contentRange(total).toStdString());
    }
}

void ContentResponder::streamBody(const httplib::Request &req, httplib::Response &res, const ServedContent &content,
                                  const ByteRange &range) const
{
    const FaultPlan &faultPlan = content.faults->faultPlan();
    const bool get = req.method == "GET";
    // Overrun applies only to GET, because a HEAD answer carries no body.
    const qint64 overrun = get ? qMax<qint64>(0, faultPlan.overrunBytes) : 0;
    const qint64 length = range.length() + overrun;
    // A contentLengthOverride of zero or more replaces the announced length, while the streamer
    // still holds the range plus the overrun.
    const qint64 announced = faultPlan.contentLengthOverride >= 0 ? faultPlan.contentLengthOverride : length;
    const std::string contentType = content.contentType.toStdString();
    // With zero announced, no provider is set and no body bytes are sent.
    if (announced == 0) {
        res.set_header("Content-Type", contentType); // httplib adds "Content-Length: 0"
        return;
    }
    // Only a GET can use up the route's one corruption, so a HEAD never takes it.
    const bool corrupt = get && content.faults->takeCorruption();
    auto streamer = std::make_shared<BodyStreamer>(content, range.offset(), range.length(), corrupt, m_stop, overrun);
    if (!streamer->open()) {
        // setRangeHeaders already added Content-Range, and it is removed so the 500 answer claims
        // no range.
        res.headers.erase("Content-Range");
        setText(res, 500, "Cannot read " + content.localFile.toUtf8());
        return;
    }
    if (get && faultPlan.chunked) {
        // No length on the wire: the client learns where the body ends only when it ends.
        res.set_chunked_content_provider(contentType, [streamer, length](size_t offset, httplib::DataSink &sink) {
            // offset counts the bytes already sent, and once it reaches the range plus the overrun
            // the chunked body ends.
            if (static_cast<qint64>(offset) >= length) {
                sink.done();
                return true;
            }
            return streamer->provide(offset, static_cast<size_t>(BodyStreamer::ChunkSize), sink);
        });
        return;
    }
    res.set_content_provider(static_cast<size_t>(announced), contentType,
                             [streamer](size_t offset, size_t length, httplib::DataSink &sink) {
                                 return streamer->provide(offset, length, sink);
                             });
}

bool ContentResponder::isAuthorized(const httplib::Request &req, const FaultPlan &faultPlan)
{
    if (faultPlan.authUser.isEmpty() && faultPlan.authPassword.isEmpty())
        return true;
    const QByteArray header = QByteArray::fromStdString(req.get_header_value("Authorization")).trimmed();
    if (!header.toLower().startsWith("basic "))
        return false;
    // The decoded credentials must equal "user:password" exactly, and a header without a
    // case-insensitive "Basic " prefix is refused earlier.
    return QByteArray::fromBase64(header.mid(6).trimmed()) == faultPlan.authUser + ':' + faultPlan.authPassword;
}

void ContentResponder::setText(httplib::Response &res, int status, const QByteArray &text)
{
    res.status = status;
    // 1xx, 204 and 304 answers keep only their status.
    if (status < 200 || status == 204 || status == 304)
        return; // these answers carry no body
    // A content provider with a length keeps httplib from gzip-compressing the text
    // for clients that accept it, so Content-Length always matches what tests expect.
    auto body = std::make_shared<std::string>(text.toStdString() + '\n');
    res.set_content_provider(body->size(), "text/plain; charset=utf-8",
                             [body](size_t offset, size_t length, httplib::DataSink &sink) {
                                 return sink.write(body->data() + offset, length);
                             });
}

void ContentResponder::setExtraHeaders(httplib::Response &res, const FaultPlan &faultPlan)
{
    for (const auto &header : faultPlan.extraHeaders) {
        // Accept-Ranges from extra headers goes through the intent header, so the post-routing
        // step puts it on the wire for HEAD too.
        if (header.first.compare("Accept-Ranges", Qt::CaseInsensitive) == 0) {
            setAcceptRangesIntent(res, header.second);
            continue;
        }
        const std::string name = header.first.toStdString();
        // Erasing first makes an extra header replace one already set instead of adding a second.
        res.headers.erase(name);
        res.set_header(name, header.second.toStdString());
    }
}

QByteArray ContentResponder::acceptRangesValue(RangeMode mode)
{
    switch (mode) {
    case RangeMode::Bytes:
    // IgnoreRange still advertises bytes, but serveBody reads the Range header only in Bytes mode.
    case RangeMode::IgnoreRange: return "bytes";
    case RangeMode::None: return "none";
    case RangeMode::CapitalBytes: return "Bytes";
    // Absent yields an empty value, which means no Accept-Ranges header at all.
    case RangeMode::Absent: break;
    }
    return {};
}

} // namespace OrvaneTest
