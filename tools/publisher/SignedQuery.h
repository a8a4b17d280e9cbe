#pragma once

#include <QByteArray>
#include <QString>

namespace OrvanePublisher {

// The publisher's side of the launcher's signed query: items "g", "data",
// "sign", "time", where sign = md5(data UTF-8 + time decimal + salt).
//
// The query is decoded from the raw request target, not by a form parser: the
// launcher percent-encodes every value, but a client that leaves "+" as it is
// (QUrlQuery does) means a plus, while form encoders (curl --data-urlencode,
// browsers) write a space as "+". The signature decides: the reading whose data
// text matches it is the one taken.
class SignedQuery
{
public:
    enum class Status { Valid, Malformed, WrongG, WrongTime, WrongSign, Expired };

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
    QString m_g;
    QString m_data;
    QString m_sign;
    QString m_time;
};

} // namespace OrvanePublisher
