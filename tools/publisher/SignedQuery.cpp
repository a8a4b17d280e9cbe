/*
 * Reads the launcher's signed query from a raw request target and checks it. parse splits the text
 * on "&", percent-decodes each key and value and keeps the last value of each key. fromTarget
 * first drops the path. verify runs check and, only when the signature fails and the raw text
 * holds "+", parses again with "+" as a space and adopts that reading if its signature matches.
 * check tests, in this order: all items present, g, time digits, signature, then clock skew.
 */
#include "SignedQuery.h"

#include "platform/Utils.h"

#include <QHash>
#include <QList>
#include <QRegularExpression>

namespace OrvanePublisher {

namespace {

QString percentDecoded(QByteArray raw, bool plusIsSpace)
{
    if (plusIsSpace)
        raw.replace('+', ' ');
    return QString::fromUtf8(QByteArray::fromPercentEncoding(raw));
}

} // namespace

SignedQuery SignedQuery::fromTarget(const QByteArray &target)
{
    const int mark = target.indexOf('?');
    // With no "?" the whole target is read as the query, and "+" is first kept as a literal plus.
    return parse(mark < 0 ? target : target.mid(mark + 1), false);
}

SignedQuery SignedQuery::parse(const QByteArray &raw, bool plusIsSpace)
{
    SignedQuery query;
    query.m_rawQuery = raw;
    QHash<QString, QString> items;
    bool repeated = false;
    const QList<QByteArray> pairs = raw.split('&');
    for (const QByteArray &pair : pairs) {
        if (pair.isEmpty())
            continue;
        const int eq = pair.indexOf('=');
        const QString key = percentDecoded(eq < 0 ? pair : pair.left(eq), plusIsSpace);
        // A pair without "=", such as "sign", counts as present with an empty value.
        const QString value = eq < 0 ? QString() : percentDecoded(pair.mid(eq + 1), plusIsSpace);
        // For "data=a&data=b" the flag is set, and the whole query becomes malformed, whichever
        // value insert kept.
        repeated = repeated || items.contains(key);
        items.insert(key, value);
    }
    query.m_g = items.value(QStringLiteral("g"));
    query.m_data = items.value(QStringLiteral("data"));
    query.m_sign = items.value(QStringLiteral("sign"));
    query.m_time = items.value(QStringLiteral("time"));
    // A second "data" or "sign" would let a client sign one text and have
    // another one read: a query with a repeated item is refused as a whole.
    query.m_wellFormed = !repeated && items.contains(QStringLiteral("g")) && items.contains(QStringLiteral("data"))
                         && items.contains(QStringLiteral("sign")) && items.contains(QStringLiteral("time"));
    return query;
}

SignedQuery::Status SignedQuery::verify(qint64 nowSeconds, qint64 maxSkewSeconds)
{
    const Status status = check(nowSeconds, maxSkewSeconds);
    if (status != Status::WrongSign || !m_rawQuery.contains('+'))
        return status;
    const SignedQuery formEncoded = parse(m_rawQuery, true);
    // If the space reading fails the signature too, WrongSign is returned and this object keeps
    // the plus reading.
    if (formEncoded.check(nowSeconds, maxSkewSeconds) == Status::WrongSign)
        return status;
    *this = formEncoded;
    // The adopted reading's own status is returned, so a matching sign with an old time still
    // yields Expired.
    return check(nowSeconds, maxSkewSeconds);
}

SignedQuery::Status SignedQuery::check(qint64 nowSeconds, qint64 maxSkewSeconds) const
{
    if (!m_wellFormed)
        return Status::Malformed;
    if (m_g != QLatin1String("12"))
        return Status::WrongG;
    // Allows up to ten digits with no sign or leading zero; toUInt's ok still refuses values such
    // as 9999999999 that overflow 32 bits.
    static const QRegularExpression digits(QStringLiteral("^(0|[1-9][0-9]{0,9})$"));
    bool ok = false;
    const quint32 time = m_time.toUInt(&ok);
    if (!digits.match(m_time).hasMatch() || !ok)
        return Status::WrongTime;
    const QByteArray expected = Orvane::Utils::SignData(m_data, time);
    if (m_sign.toLatin1().toLower() != expected)
        return Status::WrongSign;
    // Skew is tested only after the signature matches. With now 1000, time 900 and a limit of 60,
    // the difference is 100 > 60, so the result is Expired.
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
    }
    return QString();
}

} // namespace OrvanePublisher
