// Request building, execution and the request dump of NetQt, against the test server.
#include <QFile>
#include <QHttpMultiPart>
#include <QTemporaryDir>
#include <QtTest>

#include <httplib.h>

#include "MessageCatcher.h"
#include "SlotRecorder.h"
#include "TestHttpServer.h"
#include "netqt/HttpClient.h"

using NetQt::BodyKind;
using NetQt::CallbackKind;

Q_DECLARE_METATYPE(QNetworkAccessManager::Operation)
Q_DECLARE_METATYPE(NetQt::BodyKind)

class TestNetQtRequest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void callbackTypeNames_data();
    void callbackTypeNames();
    void callbacksKeepRegistrationOrder();
    void unsupportedOperationSendsNothing_data();
    void unsupportedOperationSendsNothing();
    void verbAndBodyReachServer_data();
    void verbAndBodyReachServer();
    void formDataPartsInKeyOrder();
    void fileMapAttachesEveryFileEvenUnreadable();
    void requestDump_data();
    void requestDump();
    void dumpPrintedAtSendOnlyAboveLevel3_data();
    void dumpPrintedAtSendOnlyAboveLevel3();

private:
    QString recordedBody(const QString &path) const;

    OrvaneTest::TestHttpServer m_server;
    QTemporaryDir m_dir;
};

// Runs once for the whole class: the temporary directory and the server are shared by every test,
// with /data always answering the ten bytes "0123456789" that the GET and Finished-callback tests
// expect.
void TestNetQtRequest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(m_server.start());
    m_server.serveBytes("/data", "0123456789");
    // The handler is registered for "*" so that the POST and PUT rows of verbAndBodyReachServer
    // and both form uploads all get the same "ok" body from one route.
    m_server.onRequest("*", "/echo",
                       [](const httplib::Request &, httplib::Response &res) { res.set_content("ok", "text/plain"); });
}

// Runs before each test function; clearing the recorded requests lets tests check counts such as
// requestsFor(path).size() == 1 or requestCount == 0 without seeing earlier tests' traffic.
void TestNetQtRequest::init()
{
    m_server.clearRequests();
}

// Returns the body of the most recent request to path, or the text "<no request>" when none
// arrived, so a missing request fails the comparison with a readable value instead of touching an
// empty list.
QString TestNetQtRequest::recordedBody(const QString &path) const
{
    const auto records = m_server.requestsFor(path);
    return records.isEmpty() ? QStringLiteral("<no request>") : QString::fromUtf8(records.last().body);
}

// Each row wraps a default-constructed callback in a QVariant and gives the type name it must
// carry; the spelling, including "(void)" and the spaces, is what the metatype registration
// produced.
void TestNetQtRequest::callbackTypeNames_data()
{
    QTest::addColumn<QVariant>("callback");
    QTest::addColumn<QString>("name");
    QTest::newRow("void") << QVariant::fromValue(NetQt::VoidCallback()) << "std::function<void (void)>";
    QTest::newRow("bytes") << QVariant::fromValue(NetQt::BytesCallback()) << "std::function<void (QByteArray)>";
    QTest::newRow("string") << QVariant::fromValue(NetQt::StringCallback()) << "std::function<void (QString)>";
    QTest::newRow("map") << QVariant::fromValue(NetQt::VariantMapCallback()) << "std::function<void (QVariantMap)>";
    QTest::newRow("reply") << QVariant::fromValue(NetQt::ReplyCallback()) << "std::function<void (QNetworkReply*)>";
    QTest::newRow("progress") << QVariant::fromValue(NetQt::ProgressCallback())
                              << "std::function<void (qint64, qint64)>";
    QTest::newRow("code") << QVariant::fromValue(NetQt::NetworkErrorCallback())
                          << "std::function<void (QNetworkReply::NetworkError)>";
    QTest::newRow("psk") << QVariant::fromValue(NetQt::PreSharedKeyCallback())
                         << "std::function<void (QSslPreSharedKeyAuthenticator*)>";
    QTest::newRow("url") << QVariant::fromValue(NetQt::UrlCallback()) << "std::function<void (QUrl)>";
    QTest::newRow("ssl") << QVariant::fromValue(NetQt::SslErrorsCallback()) << "std::function<void (QList<QSslError>)>";
    QTest::newRow("auth") << QVariant::fromValue(NetQt::AuthenticatorCallback())
                          << "std::function<void (QAuthenticator*)>";
    QTest::newRow("pairs") << QVariant::fromValue(NetQt::HeaderPairsCallback())
                           << "std::function<void (QList<QNetworkReply::RawHeaderPair>)>";
    QTest::newRow("headers") << QVariant::fromValue(NetQt::HeaderMapCallback())
                             << "std::function<void (QMap<QString, QString>)>";
}

void TestNetQtRequest::callbackTypeNames()
{
    QFETCH(QVariant, callback);
    QFETCH(QString, name);
    // typeName() comes from the registered metatype, so this checks the exact registered string
    // and not the C++ spelling of the type.
    QCOMPARE(QString::fromLatin1(callback.typeName()), name);
    // Registered under exactly this spelling, not Qt's normalised one.
    QCOMPARE(QMetaType::type(name.toLatin1().constData()), callback.userType());
}

// Mixes two std::function callbacks with one slot on the same Finished kind to check that they are
// stored in subscription order and that the slot form keeps its receiver.
void TestNetQtRequest::callbacksKeepRegistrationOrder()
{
    NetQt::HttpClient client;
    SlotRecorder recorder;
    QStringList events;
    NetQt::HttpRequest request = client.get(m_server.url("/data"));
    request.subscribe(CallbackKind::Finished, NetQt::BytesCallback([&](QByteArray b) { events << "first:" + b; }))
        .subscribe(CallbackKind::Finished, &recorder, SLOT(onBytes(QByteArray)))
        .subscribe(CallbackKind::Finished, NetQt::BytesCallback([&](QByteArray b) { events << "second:" + b; }));

    // callbacks() is keyed by the integer value of CallbackKind; each entry pairs a signature
    // string with a QVariant.
    const NetQt::CallbackList finished = request.callbacks().value(static_cast<int>(CallbackKind::Finished));
    QCOMPARE(finished.size(), 3);
    QCOMPARE(finished.at(0).first, QStringLiteral("std::function<void (QByteArray)>"));
    // SLOT() yields the signature with Qt's "1" prefix for slots, and it is stored as given rather
    // than normalised.
    QCOMPARE(finished.at(1).first, QStringLiteral("1onBytes(QByteArray)"));
    // For a slot subscription the QVariant half of the pair holds the receiver object.
    QCOMPARE(finished.at(1).second.value<QObject *>(), &recorder);
    QCOMPARE(finished.at(2).first, QStringLiteral("std::function<void (QByteArray)>"));

    // With blocking(true), exec() returns only after the reply finished and the callbacks ran, so
    // the lists can be checked straight away.
    request.blocking(true).exec();
    // Both lambdas get the same body and fire in subscription order; the slot's call lands in the
    // recorder's own list.
    QCOMPARE(events, QStringList({"first:0123456789", "second:0123456789"}));
    QCOMPARE(recorder.events, QStringList({"bytes:0123456789"}));
}

// DELETE and custom operations are not sent; a critical message is expected at log level 3 but not
// at level 1.
void TestNetQtRequest::unsupportedOperationSendsNothing_data()
{
    QTest::addColumn<QNetworkAccessManager::Operation>("operation");
    QTest::addColumn<int>("logLevel");
    QTest::addColumn<bool>("printed");
    QTest::newRow("delete") << QNetworkAccessManager::DeleteOperation << 3 << true;
    QTest::newRow("custom") << QNetworkAccessManager::CustomOperation << 3 << true;
    QTest::newRow("delete, quiet") << QNetworkAccessManager::DeleteOperation << 1 << false;
}

void TestNetQtRequest::unsupportedOperationSendsNothing()
{
    QFETCH(QNetworkAccessManager::Operation, operation);
    QFETCH(int, logLevel);
    QFETCH(bool, printed);
    NetQt::HttpClient client;
    NetQt::HttpRequest request(operation, &client);
    request.url(m_server.url("/echo")).logLevel(logLevel);
    MessageCatcher catcher;

    // exec() gives no response object for an operation it does not handle.
    QVERIFY(request.exec() == nullptr);

    // The method name is empty inside the brackets because no verb is known for these operations.
    const QStringList expected =
        printed ? QStringList{QStringLiteral("Url: [%1]; Method: [] not support!").arg(m_server.url("/echo"))}
                : QStringList();
    QCOMPARE(catcher.messages(QtCriticalMsg), expected);
    // Anything that had been sent would arrive well within this time.
    QTest::qWait(200);
    QCOMPARE(m_server.requestCount("/echo"), 0);
}

// For HEAD the expected result is empty: the server sends headers only, so Finished receives an
// empty body.
void TestNetQtRequest::verbAndBodyReachServer_data()
{
    QTest::addColumn<QNetworkAccessManager::Operation>("operation");
    QTest::addColumn<QString>("path");
    QTest::addColumn<BodyKind>("kind");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("verb");
    QTest::addColumn<QByteArray>("result");
    QTest::newRow("get") << QNetworkAccessManager::GetOperation << "/data" << BodyKind::None << QByteArray()
                         << QByteArray("GET") << QByteArray("0123456789");
    QTest::newRow("head") << QNetworkAccessManager::HeadOperation << "/data" << BodyKind::None << QByteArray()
                          << QByteArray("HEAD") << QByteArray();
    QTest::newRow("post raw") << QNetworkAccessManager::PostOperation << "/echo" << BodyKind::Raw
                              << QByteArray("a=1&b=2") << QByteArray("POST") << QByteArray("ok");
    QTest::newRow("put json") << QNetworkAccessManager::PutOperation << "/echo" << BodyKind::RawJson
                              << QByteArray("{\"k\":1}") << QByteArray("PUT") << QByteArray("ok");
}

void TestNetQtRequest::verbAndBodyReachServer()
{
    QFETCH(QNetworkAccessManager::Operation, operation);
    QFETCH(QString, path);
    QFETCH(BodyKind, kind);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, verb);
    QFETCH(QByteArray, result);
    NetQt::HttpClient client;
    QByteArrayList results;
    NetQt::HttpRequest request(operation, &client);
    request.url(m_server.url(path))
        .body(kind, body)
        .timeoutSeconds(10)
        .subscribe(CallbackKind::Finished, NetQt::BytesCallback([&](QByteArray b) { results << b; }))
        .subscribe(CallbackKind::Error, NetQt::BytesCallback([&](QByteArray e) { results << "error:" + e; }))
        .blocking(true)
        .exec();

    // Error callbacks prefix "error:", so a failure shows up as a wrong element rather than a
    // missing one; a list of exactly one also shows that only one of Finished and Error fired.
    QCOMPARE(results, QByteArrayList{result});
    const auto records = m_server.requestsFor(path);
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().method, verb);
    // The server must receive the body bytes unchanged; for GET and HEAD that is an empty body.
    QCOMPARE(records.first().body, body);
}

// The map is built with "b" before "a", but QVariantMap sorts by key, so the parts must be sent
// "a" first.
void TestNetQtRequest::formDataPartsInKeyOrder()
{
    NetQt::HttpClient client;
    NetQt::HttpRequest request(QNetworkAccessManager::PostOperation, &client);
    request.url(m_server.url("/echo"))
        .body(BodyKind::FormData, QVariantMap{{"b", 2}, {"a", QStringLiteral("ä1")}})
        .blocking(true)
        .exec();

    // The recorded body holds each part's header and content with no boundary lines; "ä1" is
    // decoded from UTF-8 by recordedBody, so it must arrive as UTF-8.
    QCOMPARE(recordedBody("/echo"), QStringLiteral("Content-Disposition: form-data; name=\"a\"\r\n\r\nä1\r\n"
                                                   "Content-Disposition: form-data; name=\"b\"\r\n\r\n2\r\n"));
    const QByteArray contentType = m_server.requestsFor("/echo").last().headers.value("content-type");
    // The expected prefix has no space after the semicolon, so the boundary must follow it
    // directly.
    QVERIFY2(contentType.startsWith("multipart/form-data;boundary="), contentType.constData());
}

// One readable file and one path that does not exist; every entry of the map still becomes a part.
void TestNetQtRequest::fileMapAttachesEveryFileEvenUnreadable()
{
    QFile file(m_dir.filePath("notes.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("alpha");
    file.close();
    QMap<QString, QString> files{{"upload", file.fileName()}, {"absent", m_dir.filePath("missing.bin")}};
    NetQt::HttpClient client;
    NetQt::HttpRequest request(QNetworkAccessManager::PostOperation, &client);
    request.url(m_server.url("/echo")).body(BodyKind::FileMap, QVariant::fromValue(files)).timeoutSeconds(10);
    request.blocking(true).exec();

    // Parts follow key order ("absent" sorts before "upload"), and the missing file still gets a
    // part with its file name and empty content.
    QCOMPARE(
        recordedBody("/echo"),
        QStringLiteral("Content-Disposition: form-data; name=\"absent\"; filename=\"missing.bin\"\r\n\r\n\r\n"
                       "Content-Disposition: form-data; name=\"upload\"; filename=\"notes.txt\"\r\n\r\nalpha\r\n"));
}

void TestNetQtRequest::requestDump_data()
{
    QTest::addColumn<BodyKind>("kind");
    QTest::addColumn<QVariant>("body");
    QTest::addColumn<bool>("withHeaders");
    QTest::addColumn<QString>("expected");
    // Port 1 is never contacted: dump() only formats the request and does not send it.
    const QString url = QStringLiteral("http://127.0.0.1:1/path?q=1");
    // With no headers and a None body, both sections print "null".
    QTest::newRow("no headers, None body")
        << BodyKind::None << QVariant(QByteArray()) << false
        << QStringLiteral("General: \n    Request URL: %1 \n    Request Method: GET \nRequest Headers: \n    null \n"
                          "Request Body: \n    Type: None\n    Data: \n    =>    null")
               .arg(url);
    // Headers are joined by newlines with one trailing space after the last; a Raw body is split
    // at each newline, and every line gets its own "    =>    " prefix.
    QTest::newRow("headers, Raw body of two lines")
        << BodyKind::Raw << QVariant(QByteArray("one\ntwo")) << true
        << QStringLiteral("General: \n    Request URL: %1 \n    Request Method: GET \nRequest Headers: \n"
                          "    X-First: 1\n    X-Second: two \n"
                          "Request Body: \n    Type: Raw\n    Data: \n    =>    one\n    =>    two")
               .arg(url);
    // FormData entries print in key order, each followed by a new "    =>    " marker, so the dump
    // ends with an empty marker.
    QTest::newRow("FormData entries")
        << BodyKind::FormData << QVariant(QVariantMap{{"b", 2}, {"a", "x"}}) << false
        << QStringLiteral("General: \n    Request URL: %1 \n    Request Method: GET \nRequest Headers: \n    null \n"
                          "Request Body: \n    Type: FormData\n    Data: \n    =>    a: x\n    =>    b: 2\n    =>    ")
               .arg(url);
    // A kind outside the enum is dumped as None, and the body "zz" is not shown at all.
    QTest::newRow("unknown kind prints None")
        << static_cast<BodyKind>(42) << QVariant(QByteArray("zz")) << false
        << QStringLiteral("General: \n    Request URL: %1 \n    Request Method: GET \nRequest Headers: \n    null \n"
                          "Request Body: \n    Type: None\n    Data: \n    =>    null")
               .arg(url);
}

void TestNetQtRequest::requestDump()
{
    QFETCH(BodyKind, kind);
    QFETCH(QVariant, body);
    QFETCH(bool, withHeaders);
    QFETCH(QString, expected);
    NetQt::HttpClient client;
    NetQt::HttpRequest request = client.get(QStringLiteral("http://127.0.0.1:1/path?q=1"));
    request.body(kind, body);
    if (withHeaders)
        request.rawHeader("X-First", "1").rawHeader("X-Second", "two");
    QCOMPARE(request.dump(), expected);
}

// The dump is printed when the log level is above 3: level 3 stays silent and level 4 prints it.
void TestNetQtRequest::dumpPrintedAtSendOnlyAboveLevel3_data()
{
    QTest::addColumn<int>("logLevel");
    QTest::addColumn<bool>("printed");
    QTest::newRow("level 3") << 3 << false;
    QTest::newRow("level 4") << 4 << true;
}

void TestNetQtRequest::dumpPrintedAtSendOnlyAboveLevel3()
{
    QFETCH(int, logLevel);
    QFETCH(bool, printed);
    NetQt::HttpClient client;
    NetQt::HttpRequest request = client.get(m_server.url("/data"));
    request.logLevel(logLevel);
    MessageCatcher catcher;
    // No blocking(true) here, so exec() returns a response at once while the reply is still
    // pending.
    NetQt::HttpResponse *response = request.exec();
    QVERIFY(response);
    // The dump is printed when the request is sent, before any answer.
    QCOMPARE(catcher.messages(QtDebugMsg).contains(request.dump()), printed);
    // QTRY_VERIFY keeps the event loop running until the server has logged the one request,
    // because the non-blocking exec() above did not wait for it.
    QTRY_VERIFY(m_server.requestCount("/data") == 1);
}

QTEST_GUILESS_MAIN(TestNetQtRequest)
#include "tst_netqt_request.moc"
