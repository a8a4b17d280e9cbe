#pragma once

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

namespace Orvane {

// One launch report taken apart into its keys.
struct DecodedReport
{
    // How the split was made:
    //  "plain"       every "&" separated a key=value pair; the keys are exactly
    //                the ones the launcher sends for this endpoint.
    //  "reassembled" some value contained "&"; the pieces were joined back using
    //                the launcher's known key list (see ReportDecoder).
    //  "best-effort" the keys differ from the known list and a value contained
    //                "&" or a piece without "="; the split may be wrong, the raw
    //                data text is kept beside it.
    QString method;
    QList<QPair<QString, QString>> fields; // in the order they were sent

    // The value of `key`; empty when the report has no such key.
    QString value(const QString &key) const;
    QMap<QString, QString> toMap() const;
};

// The launcher joins its report as key=value pairs with "&", keys in ascending
// order, and escapes nothing: a value that contains "&" (an error text, the URL
// of a failed request with its own query) cannot be split by "&" alone. The
// decoder uses what is known about the sender to undo that:
//  1. a plain split whose keys are exactly the endpoint's key list is taken;
//  2. otherwise each expected key is matched from the right to the rightmost
//     piece that starts with "key=" (the trailing keys carry numbers and system
//     names, the free texts come first), and every piece in between belongs to
//     the value before it;
//  3. when the data does not carry the expected keys, every piece with "=" and
//     a new key-like name starts a key (so no key of the data is lost; a value
//     holding "&x=y" gives a key too many); other pieces, and a repeated key,
//     which one JSON object cannot hold twice, are glued to the value before.
// The raw data text is stored beside the decoded keys in any case.
class ReportDecoder
{
public:
    static QStringList stepReportKeys();
    static QStringList bugReportKeys();

    static DecodedReport decode(const QString &data, const QStringList &expectedKeys);
    // For a reader that does not know the endpoint: a failure report's keys
    // are tried first (they include a step report's), then a step report's.
    static DecodedReport decode(const QString &data);

private:
    static bool decodePlain(const QStringList &pieces, const QStringList &expectedKeys, DecodedReport *out);
    static bool decodeByKeys(const QStringList &pieces, const QStringList &expectedKeys, DecodedReport *out);
    static void decodeBestEffort(const QStringList &pieces, DecodedReport *out);
    static bool isKeyName(const QString &key);
};

} // namespace Orvane
