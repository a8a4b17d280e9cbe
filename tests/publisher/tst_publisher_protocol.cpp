// The configuration server and the logging service as the launcher meets them:
// queries signed with the launcher's own Utils::GetSignedUrl, sent over
// loopback, and the reports as they land in the report file.
#include "ContentLayout.h"
#include "PublisherFixture.h"
#include "platform/Utils.h"
#include "reportprotocol/SignedQuery.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>
#include <QtTest>

using namespace OrvanePublisher;
using Orvane::Utils;

using Params = QMap<QString, QString>;
// Registers the map type so that it can serve as a QTest data column.
Q_DECLARE_METATYPE(Params)

namespace {

// The report record the launcher builds (keys of a step report, plus those of a
// failure report when errorContent is not null).
Params launcherRecord(const QString &errorContent = QString(), const QString &errorUrl = QString())
{
    // These eight keys form the step report. Any errorContent that is not null, even an empty one,
    // adds five more, which makes thirteen. launcherRecord() passes a null string, so it yields
    // only the eight.
    Params p{{"uuid", "8f2c1d3e-0b7a-4c55-9e61-3a2b1c0d9e8f"},
             {"pf_id", "3"},
             {"channel_id", "7"},
             {"launcher_version", "1"},
             {"game_version", "0"},
             {"step", "10"},
             {"deviceTime", "1700000003"},
             {"costTime", "3"}};
    if (!errorContent.isNull()) {
        p.insert("error_content", errorContent);
        p.insert("cpu", "Debian GNU/Linux 12 (bookworm)");
        p.insert("system", "debian");
        p.insert("system_version", "12");
        p.insert("error_url", errorUrl);
    }
    return p;
}

// The query of a signed URL with one item replaced (or removed when value is null).
QUrl withItem(const QUrl &signedUrl, const QString &key, const QString &value)
{
    // Keeps the items in their order. Each value is decoded and then re-encoded with
    // toPercentEncoding, so a value such as "channel_id=7&pf_id=4" goes in as one item,
    // "channel_id%3D7%26pf_id%3D4", and is not split into two. Keys are not encoded.
    QList<QPair<QString, QString>> items;
    const QUrlQuery query(signedUrl);
    for (const auto &item : query.queryItems(QUrl::FullyDecoded)) {
        if (item.first != key)
            items << item;
        else if (!value.isNull())
            items << qMakePair(key, value);
    }
    QStringList parts;
    for (const auto &item : qAsConst(items))
        parts << item.first + '=' + QString::fromLatin1(QUrl::toPercentEncoding(item.second));
    QUrl url(signedUrl);
    // StrictMode because every part is already percent-encoded.
    url.setQuery(parts.join('&'), QUrl::StrictMode);
    return url;
}

// A trailing newline leaves an empty last element, so the search runs backwards and skips empty
// lines. A file that cannot be opened reads as empty and gives an empty object.
QJsonObject lastLine(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (int i = lines.size() - 1; i >= 0; --i) {
        if (!lines[i].isEmpty())
            return QJsonDocument::fromJson(lines[i]).object();
    }
    return {};
}

} // namespace

class TestPublisherProtocol : public QObject
{
    Q_OBJECT
private:
    // Shared by every test function: initTestCase builds the content and starts the service once
    // for all of them.
    PublisherFixture m_fixture;

private slots:
    void initTestCase()
    {
        QVERIFY2(m_fixture.buildContent(), qPrintable(m_fixture.lastError()));
        QVERIFY2(m_fixture.startService(), qPrintable(m_fixture.lastError()));
    }

    void signedConfigurationRequestGetsAddresses()
    {
        const HttpAnswer answer = m_fixture.fetch(m_fixture.signedConfigUrl());
        QCOMPARE(answer.status, 200);
        const QJsonObject data = QJsonDocument::fromJson(answer.body).object().value("data").toObject();
        const QString gameCdn = data.value("game").toObject().value("game_cdn_url").toString();
        const QString launcherCdn = data.value("launcher").toObject().value("launcher_cdn_url").toString();
        const QJsonObject channel = data.value("channel").toObject();
        for (const char *key : {"background_url", "user_agreement_url", "privacy_policy_url"})
            QVERIFY2(channel.value(key).isString() && !channel.value(key).toString().isEmpty(), key);

        // The addresses lead to the content, resolved the way the launcher
        // resolves them (file names against a base ending in "/").
        QVERIFY(gameCdn.endsWith('/'));
        QCOMPARE(m_fixture.fetch(QUrl(gameCdn).resolved(QUrl("Package.json"))).status, 200);
        QCOMPARE(m_fixture.fetch(QUrl(launcherCdn).resolved(QUrl("version/version.json"))).status, 200);
        const HttpAnswer page = m_fixture.fetch(QUrl(channel.value("background_url").toString()));
        QCOMPARE(page.status, 200);
        QVERIFY(page.body.contains("<a href="));
    }

    void alteredQueryIsRefused_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("status");
        // Every row changes one item of a correctly signed query. A changed value, even a time
        // that is not a number, must be refused with 403, and a missing item with 400.
        QTest::newRow("other data") << "data"
                                    << "channel_id=7&pf_id=4" << 403;
        QTest::newRow("other sign") << "sign"
                                    << "0123456789abcdef0123456789abcdef" << 403;
        QTest::newRow("other time") << "time"
                                    << "1700000001" << 403;
        QTest::newRow("time not a number") << "time"
                                           << "17e8" << 403;
        QTest::newRow("other g") << "g"
                                 << "13" << 403;
        QTest::newRow("sign missing") << "sign" << QString() << 400;
        QTest::newRow("data missing") << "data" << QString() << 400;
    }

    void alteredQueryIsRefused()
    {
        QFETCH(QString, item);
        QFETCH(QString, value);
        QFETCH(int, status);
        QMap<QString, QString> parameters{{"pf_id", "3"}, {"channel_id", "7"}};
        // A fixed time makes the signed URL the same in every row. It is first shown to pass with
        // 200, so any refusal comes from the single changed item alone.
        const QUrl good =
            SignedQuery::signedUrl(QUrl(m_fixture.url(ContentLayout::configPath())), parameters, 1700000000u);
        QCOMPARE(m_fixture.fetch(good).status, 200);

        const HttpAnswer answer = m_fixture.fetch(withItem(good, item, value));
        QCOMPARE(answer.status, status);
        const QJsonObject body = QJsonDocument::fromJson(answer.body).object();
        // A refusal echoes its status in "code", explains itself in "msg" and carries no "data".
        QCOMPARE(body.value("code").toInt(), status);
        QVERIFY(!body.value("msg").toString().isEmpty());
        QVERIFY(!body.contains("data"));
    }

    void repeatedItemIsRefused()
    {
        // A second "data" must not let one text be signed and another be read.
        const QUrl good = m_fixture.signedConfigUrl();
        QUrl doubled(good);
        // query(FullyEncoded) keeps the original encoding untouched. The appended item decodes to
        // "channel_id=1&pf_id=1", giving two "data" items, which must be refused as malformed
        // (400) rather than checked against either one.
        doubled.setQuery(good.query(QUrl::FullyEncoded) + "&data=channel_id%3D1%26pf_id%3D1", QUrl::StrictMode);
        QCOMPARE(m_fixture.fetch(doubled).status, 400);
    }

    void reportBecomesJsonLineWithEveryKey_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<Params>("record");
        QTest::addColumn<QString>("decoding");
        // Only the row whose values hold "&" and "=" expects the service to report "reassembled";
        // every other row expects "plain".
        QTest::newRow("step report") << ContentLayout::stepLogPath() << launcherRecord() << "plain";
        QTest::newRow("failure report") << ContentLayout::bugLogPath()
                                        << launcherRecord("can not get package json data : url :x", "") << "plain";
        QTest::newRow("empty detail") << ContentLayout::bugLogPath() << launcherRecord("unpack exe not found : ", "")
                                      << "plain";
        // A request URL with its own query in error_url, and an error text
        // holding "&", "=", "+", a blank and Chinese.
        QTest::newRow("values with & and =")
            << ContentLayout::bugLogPath()
            << launcherRecord("Cdn version json was null or empty : a&b=c + 网络",
                              "http://127.0.0.1:1/cdn/launcher/version/version.json?data=2&time=1700000000&step=3")
            << "reassembled";
    }

    void reportBecomesJsonLineWithEveryKey()
    {
        QFETCH(QString, path);
        QFETCH(Params, record);
        QFETCH(QString, decoding);
        const QUrl url = SignedQuery::signedUrl(QUrl(m_fixture.url(path)), record);
        const HttpAnswer answer = m_fixture.fetch(url);
        QCOMPARE(answer.status, 200);

        const QJsonObject line = lastLine(m_fixture.service()->reportsFile());
        // The endpoint is the last path segment, e.g. "a/b/step" gives "step".
        QCOMPARE(line.value("endpoint").toString(), path.section('/', -1));
        QCOMPARE(line.value("decoding").toString(), decoding);
        // The stored data text must be the exact text that was signed.
        QCOMPARE(line.value("data").toString(), SignedQuery::dataText(record));
        QCOMPARE(line.value("time").toString(), QUrlQuery(url).queryItemValue("time"));
        const QVariantMap report = line.value("report").toObject().toVariantMap();
        // Both key lists come out sorted, so equality means the report holds exactly the record's
        // keys, with none added or dropped.
        QCOMPARE(report.keys(), record.keys());
        for (auto it = record.cbegin(); it != record.cend(); ++it)
            QCOMPARE(report.value(it.key()).toString(), it.value());
    }

    void refusedReportIsNotStored()
    {
        const QString reports = m_fixture.service()->reportsFile();
        // A byte snapshot of the reports file; after the refused request, the file must match it
        // byte for byte.
        const QByteArray before = PublisherFixture::fileBytes(reports);
        const QUrl url = SignedQuery::signedUrl(QUrl(m_fixture.url(ContentLayout::stepLogPath())), launcherRecord());
        // 32 characters keeps the signature at its usual length while changing its value.
        QCOMPARE(m_fixture.fetch(withItem(url, "sign", QString(32, 'a'))).status, 403);
        QCOMPARE(PublisherFixture::fileBytes(reports), before);
    }
};

QTEST_GUILESS_MAIN(TestPublisherProtocol)
#include "tst_publisher_protocol.moc"
