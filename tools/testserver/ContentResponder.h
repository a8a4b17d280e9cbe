#pragma once

#include "RouteTable.h"

namespace OrvaneTest {

class ByteRange;
class StopSignal;

// Answers requests for served content (bytes, files, directories) with the route's
// faults. Request-level faults are applied in this order: delay, forceStatus,
// failFirst, Basic auth, redirect; then the body with its range and stream faults.
class ContentResponder
{
public:
    ContentResponder(const RouteTable &routes, StopSignal &stop);

    void respond(const httplib::Request &req, httplib::Response &res) const;

    // Response header naming the Accept-Ranges value this server wants on the wire
    // (empty: none at all). httplib adds "Accept-Ranges: bytes" to every HEAD answer
    // by itself, so the server's post-routing step puts this value in its place.
    static const char *const AcceptRangesIntent;

private:
    bool answeredByRequestFaults(const httplib::Request &req, httplib::Response &res, FaultState &faults) const;
    void serveBody(const httplib::Request &req, httplib::Response &res, const ServedContent &content) const;
    void setRangeHeaders(httplib::Response &res, const FaultPlan &faultPlan, const ByteRange &range, qint64 size) const;
    void streamBody(const httplib::Request &req, httplib::Response &res, const ServedContent &content,
                    const ByteRange &range) const;

    static bool isAuthorized(const httplib::Request &req, const FaultPlan &faultPlan);
    static void setText(httplib::Response &res, int status, const QByteArray &text);
    static void setExtraHeaders(httplib::Response &res, const FaultPlan &faultPlan);
    static QByteArray acceptRangesValue(RangeMode mode);

    const RouteTable &m_routes;
    StopSignal &m_stop;
};

} // namespace OrvaneTest
