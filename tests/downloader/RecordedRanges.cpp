/*
 * Collects the Range header of each GET request in order.
 */
#include "RecordedRanges.h"

QList<QByteArray> rangesOf(const QList<OrvaneTest::RecordedRequest> &requests)
{
    QList<QByteArray> ranges;
    for (const auto &request : requests) {
        if (request.method == "GET")
            ranges.append(request.headers.value("range"));
    }
    return ranges;
}
