// The signed query and the report data text: what the launcher sends to the
// publisher's services, encoded and decoded by the one unit both ends use.
#include "platform/Utils.h"
#include "reportprotocol/ReportDecoder.h"
#include "reportprotocol/SignedQuery.h"

#include <QtTest>

using Orvane::DecodedReport;
using Orvane::ReportDecoder;
using Orvane::SignedQuery;
using Orvane::Utils;

using Record = QMap<QString, QString>;
Q_DECLARE_METATYPE(Record)
Q_DECLARE_METATYPE(SignedQuery::Status)

namespace {

// A failure report as LaunchStepLogger builds it; null errorContent gives a
// step report.
Record launcherRecord(const QString &errorContent = QString(), const QString &errorUrl = QString())
{
    Record record{{"uuid", "abc-def"},   {"pf_id", "3"},  {"channel_id", "7"},          {"launcher_version", "11"},
                  {"game_version", "5"}, {"step", "180"}, {"deviceTime", "1700000000"}, {"costTime", "2"}};
    if (!errorContent.isNull()) {
        record.insert("error_content", errorContent);
        record.insert("cpu", "Debian GNU/Linux 12 (bookworm)");
        record.insert("system", "debian");
        record.insert("system_version", "12");
        record.insert("error_url", errorUrl);
    }
    return record;
}

QStringList fieldTexts(const DecodedReport &report)
{
    QStringList texts;
    for (const auto &field : report.fields)
        texts << field.first + '=' + field.second;
    return texts;
}

QByteArray signedTarget(const QString &data, quint32 time = 1700000000u)
{
    return "/Api/ClientServer/starterBugLog?g=12&data=" + QUrl::toPercentEncoding(data) +
           "&sign=" + SignedQuery::signature(data, time) + "&time=" + QByteArray::number(time);
}

} // namespace

class TestReportProtocol : public QObject
{
    Q_OBJECT
private slots:
    // The bytes on the wire stay exactly what the publisher and its stored
    // logs know: recorded from the launcher before the protocol had a unit of
    // its own.
    void wireFormatIsUnchanged()
    {
        const Record record =
            launcherRecord(QString::fromUtf8("解压失败 : a=b&c=d 1+1 %41 #x"), "http://cdn/x.7z?v=1&t=2");
        const QUrl url =
            SignedQuery::signedUrl(QUrl("http://127.0.0.1:8080/Api/ClientServer/starterBugLog"), record, 1700000123u);
        QCOMPARE(
            url.toEncoded(),
            QByteArray("http://127.0.0.1:8080/Api/ClientServer/starterBugLog?g=12&data=channel_id%3D7%26costTime%3D2"
                       "%26cpu%3DDebian%20GNU%2FLinux%2012%20%28bookworm%29%26deviceTime%3D1700000000"
                       "%26error_content%3D%E8%A7%A3%E5%8E%8B%E5%A4%B1%E8%B4%A5%20%3A%20a%3Db%26c%3Dd%201%2B1"
                       "%20%2541%20%23x%26error_url%3Dhttp%3A%2F%2Fcdn%2Fx.7z%3Fv%3D1%26t%3D2%26game_version%3D5"
                       "%26launcher_version%3D11%26pf_id%3D3%26step%3D180%26system%3Ddebian%26system_version%3D12"
                       "%26uuid%3Dabc-def&sign=2abaafedf006d1cff467c4782913ab55&time=1700000123"));
    }

    // Whatever the free texts hold, the publisher reads back every key with
    // its value, and the signature holds.
    void encodedReportsDecodeToTheirRecord_data()
    {
        QTest::addColumn<Record>("record");
        QTest::addColumn<QString>("method");
        QTest::newRow("step report") << launcherRecord() << "plain";
        QTest::newRow("failure, plain texts") << launcherRecord("unpack exe not found : ", "") << "plain";
        QTest::newRow("failure, URL with its own query")
            << launcherRecord("download failed : timeout", "http://cdn/a.7z?v=1&cpu=2&uuid=x") << "reassembled";
        QTest::newRow("failure, later key names in the text")
            << launcherRecord("x&cpu=1&uuid=2&step=3 : =&&=", "&") << "reassembled";
        QTest::newRow("failure, plus, percent, CJK")
            << launcherRecord(QString::fromUtf8("1+1 %41 #x 启动失败 : "), "http://h/p?q=a+b") << "plain";
    }
    void encodedReportsDecodeToTheirRecord()
    {
        QFETCH(Record, record);
        QFETCH(QString, method);
        SignedQuery query = SignedQuery::fromTarget("/p?" + SignedQuery::encode(record, 1700000000u).toLatin1());
        QCOMPARE(query.verify(), SignedQuery::Status::Valid);
        QCOMPARE(query.data(), SignedQuery::dataText(record));
        const QStringList keys =
            record.contains("cpu") ? ReportDecoder::bugReportKeys() : ReportDecoder::stepReportKeys();
        const DecodedReport report = ReportDecoder::decode(query.data(), keys);
        QCOMPARE(report.toMap(), record);
        QCOMPARE(report.method, method);
        // A reader that does not know the endpoint gets the same.
        QCOMPARE(ReportDecoder::decode(query.data()).toMap(), record);
    }

    // The data text taken apart: every key of the data is kept, in order, and
    // the split says how sure it is.
    void decodeData_data()
    {
        QTest::addColumn<QString>("data");
        QTest::addColumn<QStringList>("expectedKeys");
        QTest::addColumn<QStringList>("fields"); // key=value, in order
        QTest::addColumn<QString>("method");
        const QStringList step = ReportDecoder::stepReportKeys();
        const QStringList bug = ReportDecoder::bugReportKeys();
        const QString stepData = SignedQuery::dataText(launcherRecord());
        QStringList stepFields = stepData.split('&');
        QTest::newRow("valid step report") << stepData << step << stepFields << "plain";
        // Cut short on the way: the keys that arrived are kept as they are.
        const QString truncated = stepData.left(stepData.indexOf("&launcher_version=") + 12);
        QTest::newRow("truncated") << truncated << step
                                   << QStringList(stepFields.mid(0, 3) << "game_version=5&launcher_ve")
                                   << "best-effort";
        QStringList wrong = stepFields;
        wrong[2] = "device=1700000000";
        QTest::newRow("wrong field") << wrong.join('&') << step << wrong << "best-effort";
        // No limit here: the size is refused before, with the query (below).
        const QString huge(100000, 'x');
        QTest::newRow("oversized value") << "a=" + huge + "&b=1" << QStringList{"a", "b"}
                                         << QStringList{"a=" + huge, "b=1"} << "plain";
        QTest::newRow("unknown keys, plain pairs")
            << "a=1&b=2&zz=3" << bug << QStringList{"a=1", "b=2", "zz=3"} << "best-effort";
        QTest::newRow("unknown keys, piece without =")
            << "a=1&b=x&y&c=3" << bug << QStringList{"a=1", "b=x&y", "c=3"} << "best-effort";
        QTest::newRow("unknown keys out of order") << "m=1&b=2" << bug << QStringList{"m=1", "b=2"} << "best-effort";
        QTest::newRow("repeated key") << "a=1&b=2&a=3" << bug << QStringList{"a=1", "b=2&a=3"} << "best-effort";
        QTest::newRow("empty value and value with =")
            << "a=&b=x=y" << QStringList{"a", "b"} << QStringList{"a=", "b=x=y"} << "plain";
        // A later key's name inside an earlier value: the real key is the
        // rightmost one.
        QTest::newRow("key name inside a value") << "a=1&b=q&c=fake&c=3" << QStringList{"a", "b", "c"}
                                                 << QStringList{"a=1", "b=q&c=fake", "c=3"} << "reassembled";
        QTest::newRow("empty data") << "" << bug << QStringList{} << "plain";
    }
    void decodeData()
    {
        QFETCH(QString, data);
        QFETCH(QStringList, expectedKeys);
        QFETCH(QStringList, fields);
        QFETCH(QString, method);
        const DecodedReport report = ReportDecoder::decode(data, expectedKeys);
        QCOMPARE(fieldTexts(report), fields);
        QCOMPARE(report.method, method);
    }

    // The query around it: what a service accepts, and why it refuses.
    void decodeQuery_data()
    {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<SignedQuery::Status>("status");
        const QString data = SignedQuery::dataText(launcherRecord("e", "u"));
        const QByteArray valid = signedTarget(data);
        QTest::newRow("valid") << valid << SignedQuery::Status::Valid;
        QTest::newRow("just the query") << valid.mid(valid.indexOf('?') + 1) << SignedQuery::Status::Valid;
        QTest::newRow("truncated before time") << valid.left(valid.indexOf("&time=")) << SignedQuery::Status::Malformed;
        QTest::newRow("truncated inside time") << valid.left(valid.size() - 3) << SignedQuery::Status::WrongSign;
        QTest::newRow("truncated inside data")
            << valid.left(valid.indexOf("%26uuid")) + valid.mid(valid.indexOf("&sign="))
            << SignedQuery::Status::WrongSign;
        QTest::newRow("wrong g") << QByteArray(valid).replace("g=12", "g=13") << SignedQuery::Status::WrongG;
        QTest::newRow("time not a number")
            << valid.left(valid.indexOf("&time=")) + "&time=17e8" << SignedQuery::Status::WrongTime;
        QTest::newRow("repeated data") << valid + "&data=x" << SignedQuery::Status::Malformed;
        QTest::newRow("upper-case sign") << valid.left(valid.indexOf("&sign=") + 6) +
                                                SignedQuery::signature(data, 1700000000u).toUpper() +
                                                valid.mid(valid.indexOf("&time="))
                                         << SignedQuery::Status::Valid;
        // The longest target the publisher's server takes, and one byte more.
        const QString fill(SignedQuery::MaxTargetBytes, 'x');
        QByteArray longest = signedTarget("a=" + fill.left(SignedQuery::MaxTargetBytes - signedTarget("a=").size()));
        QCOMPARE(longest.size(), SignedQuery::MaxTargetBytes);
        QTest::newRow("longest accepted") << longest << SignedQuery::Status::Valid;
        QByteArray oversized =
            signedTarget("a=" + fill.left(SignedQuery::MaxTargetBytes - signedTarget("a=").size() + 1));
        QTest::newRow("oversized") << oversized << SignedQuery::Status::Oversized;
    }
    void decodeQuery()
    {
        QFETCH(QByteArray, target);
        QFETCH(SignedQuery::Status, status);
        SignedQuery query = SignedQuery::fromTarget(target);
        QCOMPARE(query.verify(), status);
    }

    // A report too long for the service gives way in its free texts, the
    // error text first, and then fits exactly; one that fits is not touched.
    void overlongReportsAreCutToFit_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("contentCut");
        QTest::addColumn<bool>("urlCut");
        const QString cjk = QString::fromUtf8("文件缺失 D:/Veyrun/数据;");
        QTest::newRow("fits") << cjk.repeated(50) << "http://x/y?a=1" << false << false;
        QTest::newRow("long text") << cjk.repeated(1000) << "http://x/y?a=1" << true << false;
        // A character outside the basic plane is never cut in half.
        QTest::newRow("long text of pairs") << QString::fromUtf8("😀").repeated(5000) << "u" << true << false;
        QTest::newRow("long text and long URL")
            << cjk.repeated(1000) << "http://x/" + QString(9000, 'q') << true << true;
    }
    void overlongReportsAreCutToFit()
    {
        QFETCH(QString, content);
        QFETCH(QString, url);
        QFETCH(bool, contentCut);
        QFETCH(bool, urlCut);
        Record record = launcherRecord(content, url);
        const QByteArray path = "/Api/ClientServer/starterBugLog";
        QVERIFY(SignedQuery::fitTarget(path, &record, 1700000000u, {"error_content", "error_url"}));
        const QByteArray target = path + '?' + SignedQuery::encode(record, 1700000000u).toLatin1();
        QVERIFY(target.size() <= SignedQuery::MaxTargetBytes);
        QCOMPARE(record.value("error_content") != content, contentCut);
        QCOMPARE(record.value("error_url") != url, urlCut);
        for (const QString &key : QStringList{"error_content", "error_url"}) {
            const QString sent = record.value(key);
            const QString whole = key == QLatin1String("error_content") ? content : url;
            // Given way completely for the next one to fit.
            if (sent == whole || (sent.isEmpty() && key == QLatin1String("error_content") && urlCut))
                continue;
            QVERIFY(sent.endsWith("..."));
            QVERIFY(whole.startsWith(sent.chopped(3)));
            QVERIFY(sent.chopped(3).isEmpty() || !sent.at(sent.size() - 4).isHighSurrogate());
        }
        if (contentCut && !urlCut) {
            // Cut no more than needed: a character more would not fit.
            Record longer = record;
            const QString kept = record.value("error_content").chopped(3);
            longer["error_content"] = content.left(kept.size() + 2) + "...";
            QVERIFY(path.size() + 1 + SignedQuery::encode(longer, 1700000000u).size() > SignedQuery::MaxTargetBytes);
        }
        // Everything else is sent as it was.
        for (const QString &key : launcherRecord("x", "y").keys()) {
            if (key != "error_content" && key != "error_url")
                QCOMPARE(record.value(key), launcherRecord("x", "y").value(key));
        }
        // And the publisher reads it back whole.
        SignedQuery query = SignedQuery::fromTarget(target);
        QCOMPARE(query.verify(), SignedQuery::Status::Valid);
        QCOMPARE(ReportDecoder::decode(query.data(), ReportDecoder::bugReportKeys()).toMap(), record);
    }

    void formEncodedQueryVerifies()
    {
        // curl --data-urlencode and browsers write a blank as "+"; the
        // launcher writes "%20" and a plus as "%2B". Both readings verify.
        const QString data = QStringLiteral("channel_id=7 +&pf_id=3");
        const QByteArray sign = SignedQuery::signature(data, 1700000000u);
        SignedQuery formStyle =
            SignedQuery::fromTarget("/x?g=12&data=channel_id%3D7+%2B%26pf_id%3D3&sign=" + sign + "&time=1700000000");
        QCOMPARE(formStyle.verify(), SignedQuery::Status::Valid);
        QCOMPARE(formStyle.data(), data);
        SignedQuery launcherStyle =
            SignedQuery::fromTarget("/x?g=12&data=channel_id%3D7%20%2B%26pf_id%3D3&sign=" + sign + "&time=1700000000");
        QCOMPARE(launcherStyle.verify(), SignedQuery::Status::Valid);
        QCOMPARE(launcherStyle.data(), data);
    }

    void maxSkewRefusesOldTimes()
    {
        const QByteArray sign = SignedQuery::signature("pf_id=3", 1700000000u);
        SignedQuery query = SignedQuery::fromTarget("g=12&data=pf_id%3D3&sign=" + sign + "&time=1700000000");
        QCOMPARE(query.verify(1700000000 + 299, 300), SignedQuery::Status::Valid);
        QCOMPARE(query.verify(1700000000 + 301, 300), SignedQuery::Status::Expired);
        QCOMPARE(query.verify(1800000000, 0), SignedQuery::Status::Valid);
    }
};

QTEST_GUILESS_MAIN(TestReportProtocol)
#include "tst_reportprotocol.moc"
