/*
 * Splits a report's query text back into named fields, tolerating values that themselves contain
 * '&'. decode tries the bug-report keys first and falls back to the step-report keys only when
 * that attempt ends in best-effort. Each attempt tries an exact positional match, then a
 * reassembly anchored on the expected keys in order, then a best-effort split. The result's method
 * string records which strategy was used.
 */
#include "reportprotocol/ReportDecoder.h"

#include <QRegularExpression>
#include <QSet>
#include <QVector>

namespace Orvane {

namespace {

// A piece without '=' has an empty key, which matches no expected key.
QString keyOf(const QString &piece)
{
    const int eq = piece.indexOf(QLatin1Char('='));
    return eq < 0 ? QString() : piece.left(eq);
}

QString valueOf(const QString &piece)
{
    // Without '=', indexOf gives -1, so the whole piece is returned as the value.
    return piece.mid(piece.indexOf(QLatin1Char('=')) + 1);
}

// The rightmost piece in [lowest, limit) that opens "key=", or -1.
int rightmostStart(const QStringList &pieces, const QString &key, int lowest, int limit)
{
    const QString prefix = key + QLatin1Char('=');
    for (int i = limit - 1; i >= lowest; --i) {
        if (pieces[i].startsWith(prefix))
            return i;
    }
    return -1;
}

// decodePlain and decodeByKeys expect pieces in this case-sensitive sorted order, where uppercase
// letters sort before lowercase ones.
QStringList sorted(QStringList keys)
{
    keys.sort(Qt::CaseSensitive);
    return keys;
}

} // namespace

QStringList ReportDecoder::stepReportKeys()
{
    return sorted({QStringLiteral("uuid"), QStringLiteral("pf_id"), QStringLiteral("channel_id"),
                   QStringLiteral("launcher_version"), QStringLiteral("game_version"), QStringLiteral("step"),
                   QStringLiteral("deviceTime"), QStringLiteral("costTime")});
}

QStringList ReportDecoder::bugReportKeys()
{
    return sorted(stepReportKeys() + QStringList{QStringLiteral("error_content"), QStringLiteral("cpu"),
                                                 QStringLiteral("system"), QStringLiteral("system_version"),
                                                 QStringLiteral("error_url")});
}

// The first field with the key wins; a missing key gives an empty string.
QString DecodedReport::value(const QString &key) const
{
    for (const auto &field : fields) {
        if (field.first == key)
            return field.second;
    }
    return QString();
}

// A later duplicate key overwrites an earlier one in the map.
QMap<QString, QString> DecodedReport::toMap() const
{
    QMap<QString, QString> map;
    for (const auto &field : fields)
        map.insert(field.first, field.second);
    return map;
}

DecodedReport ReportDecoder::decode(const QString &data)
{
    // An empty data text is reported as plain, so it also stops here, with no fields.
    DecodedReport report = decode(data, bugReportKeys());
    if (report.method != QLatin1String("best-effort"))
        return report;
    return decode(data, stepReportKeys());
}

DecodedReport ReportDecoder::decode(const QString &data, const QStringList &expectedKeys)
{
    DecodedReport report;
    if (data.isEmpty()) {
        report.method = QStringLiteral("plain");
        return report;
    }
    const QStringList pieces = data.split(QLatin1Char('&'));
    if (decodePlain(pieces, expectedKeys, &report) || decodeByKeys(pieces, expectedKeys, &report))
        return report;
    decodeBestEffort(pieces, &report);
    return report;
}

bool ReportDecoder::decodePlain(const QStringList &pieces, const QStringList &expectedKeys, DecodedReport *out)
{
    // Plain applies only when each piece carries exactly the next expected key, so no value
    // contains '&'.
    if (pieces.size() != expectedKeys.size())
        return false;
    for (int i = 0; i < pieces.size(); ++i) {
        if (keyOf(pieces[i]) != expectedKeys[i])
            return false;
    }
    out->method = QStringLiteral("plain");
    out->fields.clear();
    for (const QString &piece : pieces)
        out->fields.append({keyOf(piece), valueOf(piece)});
    return true;
}

bool ReportDecoder::decodeByKeys(const QStringList &pieces, const QStringList &expectedKeys, DecodedReport *out)
{
    if (expectedKeys.isEmpty() || pieces.size() < expectedKeys.size())
        return false;
    // starts[k] = index of the piece where expected key k begins.
    QVector<int> starts(expectedKeys.size(), -1);
    int limit = pieces.size();
    // Keys are placed from last to first, each at the rightmost match before the next key's start,
    // so '&' inside a value stays in the earlier field. E.g. pieces a=1, b=x, y, c=2 with keys a,
    // b, c: c is at 3, b at 1, a at 0, and b's value is "x&y".
    for (int k = expectedKeys.size() - 1; k >= 0; --k) {
        // Key k needs the k pieces of the keys before it; the first key must
        // open the data text.
        const int found = rightmostStart(pieces, expectedKeys[k], k, k == 0 ? 1 : limit);
        if (found < 0)
            return false;
        starts[k] = found;
        limit = found;
    }
    out->method = QStringLiteral("reassembled");
    out->fields.clear();
    for (int k = 0; k < expectedKeys.size(); ++k) {
        const int end = k + 1 < expectedKeys.size() ? starts[k + 1] : pieces.size();
        const QString joined = pieces.mid(starts[k], end - starts[k]).join(QLatin1Char('&'));
        out->fields.append({expectedKeys[k], valueOf(joined)});
    }
    return true;
}

// Each new, well-formed key opens a field; a repeated key or a piece that is not a key name is
// appended to the previous field with '&'.
void ReportDecoder::decodeBestEffort(const QStringList &pieces, DecodedReport *out)
{
    out->method = QStringLiteral("best-effort");
    out->fields.clear();
    QSet<QString> seen;
    for (const QString &piece : pieces) {
        const QString key = keyOf(piece);
        const bool startsField = isKeyName(key) && !seen.contains(key);
        if (startsField || out->fields.isEmpty()) {
            // A first piece without "=" still has to go somewhere: it becomes
            // a key with an empty value, so the text is not lost.
            const QString name = startsField ? key : piece;
            out->fields.append({name, startsField ? valueOf(piece) : QString()});
            seen.insert(name);
        } else {
            out->fields.last().second += QLatin1Char('&') + piece;
        }
    }
}

bool ReportDecoder::isKeyName(const QString &key)
{
    // A key name is an ASCII letter or underscore followed by letters, digits or underscores, so
    // an empty key fails.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return pattern.match(key).hasMatch();
}

} // namespace Orvane
