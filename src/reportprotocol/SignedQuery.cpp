/*
 * Builds and checks signed query strings made of the four items g, data, sign and time. To send,
 * the items are joined into a data text, which is signed with an MD5 hex digest of the text, the
 * time and kRequestSalt. The result is then percent-encoded into a URL query, and fitTarget can
 * shorten chosen items until the request target fits MaxTargetBytes. To receive, fromTarget
 * refuses an oversized target, parse splits and decodes the query, and verify runs check. verify
 * retries with "+" read as a space, using the raw query each parsed object keeps.
 */
#include "reportprotocol/SignedQuery.h"

#include "platform/Constants.h"
#include "platform/Md5Hash.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPair>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace Orvane {

namespace {

// With plusIsSpace, "+" becomes a space before percent decoding, so "%2B" still yields a literal
// "+": "a+b%2B" decodes to "a b+".
QString percentDecoded(QByteArray raw, bool plusIsSpace)
{
    if (plusIsSpace)
        raw.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(raw));
}

} // namespace

// Items come in QMap key order and are not escaped: {b:"2", a:"1"} gives "a=1&b=2". The sign
// covers exactly this text, so sender and receiver must build it the same way.
QString SignedQuery::dataText(const QMap<QString, QString> &items)
{
    QStringList pairs;
    for (auto it = items.cbegin(); it != items.cend(); ++it)
        pairs << it.key() + QLatin1Char('=') + it.value();
    return pairs.join(QLatin1Char('&'));
}

// The UTF-8 data text, the decimal time and kRequestSalt are joined with no separator, and their
// digest is returned as lowercase hex.
QByteArray SignedQuery::signature(const QString &dataText, quint32 time)
{
    return Md5Hash::hash(dataText.toUtf8() + QByteArray::number(time) + kRequestSalt).toHex();
}

QUrl SignedQuery::signedUrl(const QUrl &base, const QMap<QString, QString> &items)
{
    // Uses the current UTC seconds since the epoch, as returned by toTime_t.
    return signedUrl(base, items, QDateTime::currentDateTimeUtc().toTime_t());
}

QUrl SignedQuery::signedUrl(const QUrl &base, const QMap<QString, QString> &items, quint32 time)
{
    QUrl url(base);
    // StrictMode takes the text as already encoded, since encode has escaped every value.
    url.setQuery(encode(items, time), QUrl::StrictMode);
    return url;
}

QString SignedQuery::encode(const QMap<QString, QString> &items, quint32 time)
{
    const QString data = dataText(items);
    // Every value is percent-encoded completely. QUrlQuery alone would leave
    // "+" as it is, which the server's form decoding reads back as a space, so
    // a data text containing "+" would no longer match its signature.
    const QList<QPair<QString, QString>> query = {{QStringLiteral("g"), QStringLiteral("12")},
                                                  {QStringLiteral("data"), data},
                                                  {QStringLiteral("sign"), QString::fromLatin1(signature(data, time))},
                                                  {QStringLiteral("time"), QString::number(time)}};
    QStringList parts;
    for (const auto &item : query)
        parts << item.first + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(item.second));
    return parts.join(QLatin1Char('&'));
}

bool SignedQuery::fitTarget(const QByteArray &encodedPath, QMap<QString, QString> *items, quint32 time,
                            const QStringList &shortenable)
{
    // The target is the encoded path, one "?" and the encoded query. It may not exceed
    // MaxTargetBytes, the same limit above which fromTarget refuses a target.
    const auto fits = [&] { return encodedPath.size() + 1 + encode(*items, time).size() <= MaxTargetBytes; };
    if (fits())
        return true;
    static const QString mark = QStringLiteral("...");
    // The first `length` characters of `text`, never half a surrogate pair.
    const auto prefix = [](const QString &text, int length) {
        // Stepping back one character keeps a high surrogate from being cut off from its low half.
        if (length > 0 && text.at(length - 1).isHighSurrogate())
            --length;
        return text.left(length);
    };
    // Keys are tried in the given order. A key whose value cannot fit even as "..." is left empty,
    // and the next key is tried.
    for (const QString &key : shortenable) {
        const QString whole = items->value(key);
        if (whole.isEmpty())
            continue;
        (*items)[key] = mark;
        // The mark alone is too long, so the value is dropped completely.
        if (!fits()) {
            (*items)[key] = QString();
            if (fits())
                return true;
            continue;
        }
        // The longest beginning that fits, found by halving: the encoded
        // length of a character depends on the character.
        int low = 0;
        // The full length is excluded, so a shortened value always loses at least one character
        // before the mark.
        int high = whole.size() - 1;
        while (low < high) {
            // Rounding up makes middle greater than low while low < high, so the loop always
            // narrows: low 0, high 1 gives middle 1.
            const int middle = (low + high + 1) / 2;
            (*items)[key] = prefix(whole, middle) + mark;
            if (fits())
                low = middle;
            else
                high = middle - 1;
        }
        (*items)[key] = prefix(whole, low) + mark;
        // When low is 0 the value is just "...", which already fit above.
        return true;
    }
    // Reached when every listed key was empty or has been emptied.
    return fits();
}

SignedQuery SignedQuery::fromTarget(const QByteArray &target)
{
    if (target.size() > MaxTargetBytes) {
        // Not even looked at: a service never reads more than it would accept.
        SignedQuery refused;
        refused.m_oversized = true;
        return refused;
    }
    // Everything after the first "?" is the query; with no "?" the whole target is taken as the
    // query. "+" stays literal on this first reading.
    const int mark = target.indexOf('?');
    return parse(mark < 0 ? target : target.mid(mark + 1), false);
}

SignedQuery SignedQuery::parse(const QByteArray &raw, bool plusIsSpace)
{
    SignedQuery query;
    // Kept so that verify can parse it again with "+" read as a space.
    query.m_rawQuery = raw;
    QHash<QString, QString> items;
    bool repeated = false;
    const QList<QByteArray> pairs = raw.split('&');
    for (const QByteArray &pair : pairs) {
        // Empty pieces from "&&" or from a leading or trailing "&" are skipped.
        if (pair.isEmpty())
            continue;
        const int eq = pair.indexOf('=');
        // A pair without "=" still counts as present, with an empty value.
        const QString key = percentDecoded(eq < 0 ? pair : pair.left(eq), plusIsSpace);
        const QString value = eq < 0 ? QString() : percentDecoded(pair.mid(eq + 1), plusIsSpace);
        // Keys are compared after decoding, so "data" and "%64ata" count as a repeat.
        repeated = repeated || items.contains(key);
        items.insert(key, value);
    }
    // A missing item reads as an empty string; m_wellFormed records whether all four were present.
    query.m_g = items.value(QStringLiteral("g"));
    query.m_data = items.value(QStringLiteral("data"));
    query.m_sign = items.value(QStringLiteral("sign"));
    query.m_time = items.value(QStringLiteral("time"));
    // A second "data" or "sign" would let a client sign one text and have
    // another one read: a query with a repeated item is refused as a whole.
    query.m_wellFormed = !repeated && items.contains(QStringLiteral("g")) && items.contains(QStringLiteral("data")) &&
                         items.contains(QStringLiteral("sign")) && items.contains(QStringLiteral("time"));
    return query;
}

SignedQuery::Status SignedQuery::verify(qint64 nowSeconds, qint64 maxSkewSeconds)
{
    const Status status = check(nowSeconds, maxSkewSeconds);
    // Only a sign mismatch on a query that contains "+" is retried, for a sender that wrote spaces
    // as "+".
    if (status != Status::WrongSign || !m_rawQuery.contains('+'))
        return status;
    const SignedQuery formEncoded = parse(m_rawQuery, true);
    // The form-decoded reading is adopted only if its sign matches; otherwise the first status
    // stands.
    if (formEncoded.check(nowSeconds, maxSkewSeconds) == Status::WrongSign)
        return status;
    *this = formEncoded;
    return check(nowSeconds, maxSkewSeconds);
}

SignedQuery::Status SignedQuery::check(qint64 nowSeconds, qint64 maxSkewSeconds) const
{
    if (m_oversized)
        return Status::Oversized;
    if (!m_wellFormed)
        return Status::Malformed;
    if (m_g != QLatin1String("12"))
        return Status::WrongG;
    // Allows at most ten decimal digits and no leading zeros; toUInt then rejects anything above
    // the quint32 range.
    static const QRegularExpression digits(QStringLiteral("^(0|[1-9][0-9]{0,9})$"));
    bool ok = false;
    const quint32 time = m_time.toUInt(&ok);
    if (!digits.match(m_time).hasMatch() || !ok)
        return Status::WrongTime;
    const QByteArray expected = signature(m_data, time);
    // The received sign is lowercased first, so a hex digest in upper case also matches.
    if (m_sign.toLatin1().toLower() != expected)
        return Status::WrongSign;
    // A skew of zero or less turns this test off. For example, time 1000 with now 1400 and skew
    // 300 gives Expired.
    if (maxSkewSeconds > 0 && qAbs(nowSeconds - qint64(time)) > maxSkewSeconds)
        return Status::Expired;
    return Status::Valid;
}

QString SignedQuery::statusText(Status status)
{
    switch (status) {
    case Status::Valid: return QStringLiteral("ok");
    case Status::Malformed: return QStringLiteral("query needs exactly one each of g, data, sign and time");
    case Status::WrongG: return QStringLiteral("unknown g");
    case Status::WrongTime: return QStringLiteral("time is not a decimal number of seconds");
    case Status::WrongSign: return QStringLiteral("sign does not match");
    case Status::Expired: return QStringLiteral("time too far from the server's clock");
    case Status::Oversized: return QStringLiteral("request target longer than %1 bytes").arg(MaxTargetBytes);
    }
    // Reached only for a value that is none of the enumerators.
    return QString();
}

} // namespace Orvane
