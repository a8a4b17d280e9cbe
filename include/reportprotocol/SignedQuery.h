#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>

namespace Orvane {

// The signed query of every request the launcher sends to the publisher's
// services (configuration, step and failure reports): items "g", "data",
// "sign", "time", in that order, where data is "key=value" pairs joined by "&"
// in ascending key order with nothing escaped, and sign = md5(data UTF-8 +
// time decimal + salt). Both ends use this one unit: the launcher encodes with
// it, the publisher and the tests decode with it.
//
// The query is decoded from the raw request target, not by a form parser: the
// launcher percent-encodes every value, but a client that leaves "+" as it is
// (QUrlQuery does) means a plus, while form encoders (curl --data-urlencode,
// browsers) write a space as "+". The signature decides: the reading whose data
// text matches it is the one taken.
class SignedQuery
{
public:
    enum class Status { Valid, Malformed, WrongG, WrongTime, WrongSign, Expired, Oversized };

    // The longest request target (path and query) a service accepts: the
    // publisher's HTTP server (like nginx's default) takes a request line of
    // up to 8192 bytes, "GET " + target + " HTTP/1.1\r\n", and answers 414 to
    // a longer one.
    static constexpr int MaxTargetBytes = 8192 - 15;

    // The data text of `items`: "key=value" joined by "&", keys ascending.
    static QString dataText(const QMap<QString, QString> &items);
    // Lower-case hex MD5 of data + time + salt.
    static QByteArray signature(const QString &dataText, quint32 time);
    // The whole query ("g=12&data=...&sign=...&time=..."), every value
    // percent-encoded completely.
    static QString encode(const QMap<QString, QString> &items, quint32 time);
    // `base` with that query, signed now or at `time`.
    static QUrl signedUrl(const QUrl &base, const QMap<QString, QString> &items);
    static QUrl signedUrl(const QUrl &base, const QMap<QString, QString> &items, quint32 time);
    // A request the service would refuse as too long is a report lost: the
    // values of `shortenable` give way, in that order, each cut at its end
    // and marked with "...", until a request to `encodedPath` with
    // encode(*items, time) fits in MaxTargetBytes. Items that fit stay as they
    // are. False when even empty free texts do not fit.
    static bool fitTarget(const QByteArray &encodedPath, QMap<QString, QString> *items, quint32 time,
                          const QStringList &shortenable);

    // target: the request target as sent ("/path?query"), or just a query.
    static SignedQuery fromTarget(const QByteArray &target);

    // maxSkewSeconds > 0 also refuses a time further than that from now.
    // After a successful check, data() is the reading that was signed.
    Status verify(qint64 nowSeconds = 0, qint64 maxSkewSeconds = 0);
    static QString statusText(Status status);

    QString data() const { return m_data; }
    QString sign() const { return m_sign; }
    QString timeText() const { return m_time; }
    QString g() const { return m_g; }

private:
    static SignedQuery parse(const QByteArray &rawQuery, bool plusIsSpace);
    Status check(qint64 nowSeconds, qint64 maxSkewSeconds) const;

    QByteArray m_rawQuery;
    bool m_wellFormed = false;
    bool m_oversized = false;
    QString m_g;
    QString m_data;
    QString m_sign;
    QString m_time;
};

} // namespace Orvane
