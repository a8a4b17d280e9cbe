// Signed query strings, checked against an independent MD5 (md5sum) and by
// parsing the URL back the way a server does.
#include "platform/Constants.h"
#include "platform/Md5Hash.h"
#include "platform/Utils.h"
#include "reportprotocol/SignedQuery.h"

#include <QProcess>
#include <QUrlQuery>
#include <QtTest>

using Orvane::Md5Hash;
using Orvane::SignedQuery;
using Orvane::Utils;

namespace {

// Runs the system md5sum on the bytes through standard input and keeps the first 32 characters of
// its output, the lower-case hex digest before the name column; md5sum must be on the PATH.
QByteArray md5sum(const QByteArray &bytes)
{
    QProcess p;
    p.start("md5sum", {"-"});
    p.waitForStarted();
    p.write(bytes);
    // Closing the write channel sends end-of-file; without it md5sum keeps reading and
    // waitForFinished waits until its timeout.
    p.closeWriteChannel();
    p.waitForFinished();
    return p.readAllStandardOutput().left(32);
}

// What a server sees: split at "&", then at the first "=", then percent- and
// plus-decoding as HTML forms do ("+" is a space there).
QMap<QString, QString> serverView(const QUrl &url)
{
    QMap<QString, QString> items;
    // Removing scheme, authority and path from the encoded URL, then the leading '?', leaves the
    // raw query still percent-encoded.
    const QByteArray query = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemovePath).mid(1);
    for (const QByteArray &pair : query.split('&')) {
        // A pair without '=' gives -1 here, so left(-1) and mid(0) both return the whole pair as
        // key and value.
        const int eq = pair.indexOf('=');
        QByteArray value = pair.mid(eq + 1);
        // Plus becomes a space before percent-decoding, so an encoded %2B still decodes to a
        // literal plus.
        value.replace('+', ' ');
        items.insert(QString::fromUtf8(pair.left(eq)), QString::fromUtf8(QByteArray::fromPercentEncoding(value)));
    }
    return items;
}

} // namespace

class TestSignedUrl : public QObject
{
    Q_OBJECT
private slots:
    // The signature is the MD5 of the data text, the time in decimal and the request salt joined
    // with nothing between; the data keys come out sorted, channel_id before pf_id, though
    // inserted the other way.
    void signatureMatchesIndependentMd5()
    {
        QMap<QString, QString> params;
        params.insert("pf_id", "3");
        params.insert("channel_id", "7");
        const QUrl url =
            SignedQuery::signedUrl(QUrl("http://127.0.0.1:1/LauncherConfig/getLauncherConfig"), params, 1700000000u);
        const auto items = serverView(url);
        QCOMPARE(items.value("g"), QString("12"));
        QCOMPARE(items.value("data"), QString("channel_id=7&pf_id=3"));
        QCOMPARE(items.value("time"), QString("1700000000"));
        QCOMPARE(items.value("sign").toLatin1(), md5sum("channel_id=7&pf_id=31700000000#&pEwoHrjQV7"));
        QCOMPARE(items.keys().size(), 4);
        // Item order on the wire is g, data, sign, time.
        QVERIFY(url.query().startsWith("g=12&data="));
        QVERIFY(url.query().indexOf("&sign=") < url.query().indexOf("&time="));
    }

    void reservedCharactersSurviveEncoding_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("ampersand and equals") << QString("a=b&c=d");
        QTest::newRow("plus and percent") << QString("1+1=2 %41");
        QTest::newRow("hash and CJK") << QString::fromUtf8("#x 启动 : ");
    }
    void reservedCharactersSurviveEncoding()
    {
        QFETCH(QString, value);
        QMap<QString, QString> params;
        params.insert("error_content", value);
        params.insert("uuid", "u");
        const QUrl url = SignedQuery::signedUrl(QUrl("http://h/p"), params, 42u);
        // Encoding to bytes and parsing back checks what actually goes over the wire, not the
        // decoded form QUrl holds.
        const auto items = serverView(QUrl::fromEncoded(url.toEncoded()));
        const QString data = "error_content=" + value + "&uuid=u";
        QCOMPARE(items.value("data"), data);
        // The digest is taken over the UTF-8 bytes of the decoded data text, not its
        // percent-encoded form.
        QCOMPARE(items.value("sign").toLatin1(), md5sum(data.toUtf8() + "42" + Orvane::kRequestSalt));
        // Qt's own decoding agrees.
        QCOMPARE(QUrlQuery(url).queryItemValue("data", QUrl::FullyDecoded), data);
    }

    // With an empty map the data is empty, so the signed bytes are just the time followed by the
    // salt; the base URL's query is dropped while its path stays.
    void baseQueryIsReplacedAndEmptyMapSigns()
    {
        const QUrl url = SignedQuery::signedUrl(QUrl("http://h/p?old=1&x=2"), {}, 7u);
        const auto items = serverView(url);
        QVERIFY(!items.contains("old"));
        QCOMPARE(items.value("data"), QString());
        QCOMPARE(items.value("sign").toLatin1(), md5sum(QByteArray("7") + Orvane::kRequestSalt));
        QCOMPARE(url.path(), QString("/p"));
    }

    void sameSecondSameSignature()
    {
        QMap<QString, QString> params{{"a", "1"}};
        QCOMPARE(SignedQuery::signedUrl(QUrl("http://h/"), params, 100u),
                 SignedQuery::signedUrl(QUrl("http://h/"), params, 100u));
        QVERIFY(SignedQuery::signedUrl(QUrl("http://h/"), params, 100u) !=
                SignedQuery::signedUrl(QUrl("http://h/"), params, 101u));
        // Without an explicit time the current clock is used; the five-second window allows for
        // the test's own running time.
        const QUrl now = SignedQuery::signedUrl(QUrl("http://h/"), params);
        const qint64 t = serverView(now).value("time").toLongLong();
        QVERIFY(qAbs(t - QDateTime::currentSecsSinceEpoch()) < 5);
    }

    void md5HexIsLowerCase() { QCOMPARE(Md5Hash::hash("abc").toHex(), QByteArray("900150983cd24fb0d6963f7d28e17f72")); }
};

QTEST_GUILESS_MAIN(TestSignedUrl)
#include "tst_signedurl.moc"
