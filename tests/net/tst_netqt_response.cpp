// Response signals, callbacks, retry, repeat, time-out, blocking wait, authentication and
// reply ownership of NetQt, against the test server.
#include <QPointer>
#include <QtTest>

#include "MessageCatcher.h"
#include "SlotRecorder.h"
#include "TestHttpServer.h"
#include "netqt/HttpClient.h"

using NetQt::CallbackKind;
using OrvaneTest::FaultPlan;

namespace {

// Deletes what deleteLater() scheduled outside of any event loop, as the test runs.
void releaseDeferred()
{
    // Posted DeferredDelete events are normally handled only by a running event loop. Sending them
    // here lets a test check at once, through a QPointer, whether a deleteLater target is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Builds a FaultPlan whose only setting is a forced status. /fail is served with 500, which the
// tests expect to appear as "Internal Server Error" in the error text.
FaultPlan failing(int status)
{
    FaultPlan faultPlan;
    faultPlan.forceStatus = status;
    return faultPlan;
}

} // namespace

// All tests share one server, started in initTestCase. init clears its request log before each
// test and data row, so requestCount sees only that row's requests. Each test builds its own
// HttpClient.
class TestNetQtResponse : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void retriesThenReportsOnce_data();
    void retriesThenReportsOnce();
    void repeatsRunOneAfterAnother_data();
    void repeatsRunOneAfterAnother();
    void timeoutAbortsThenSignals_data();
    void timeoutAbortsThenSignals();
    void blockingExecReturnsAfterCallbacks_data();
    void blockingExecReturnsAfterCallbacks();
    void replyOwnershipFollowsReceivers_data();
    void replyOwnershipFollowsReceivers();
    void unconnectableCallbacksWarn_data();
    void unconnectableCallbacksWarn();
    void finishedMapIsJsonObjectOnly_data();
    void finishedMapIsJsonObjectOnly();
    void headNotificationInBothForms();
    void authenticationRules_data();
    void authenticationRules();
    void blockerEndsOnFinishedReply();
    void responseDumpAtFinish();

private:
    NetQt::HttpRequest recordingRequest(NetQt::HttpClient &client, const QString &path, QStringList &events);

    OrvaneTest::TestHttpServer m_server;
};

void TestNetQtResponse::initTestCase()
{
    // If the server does not start, initTestCase fails and QtTest runs none of the tests.
    QVERIFY(m_server.start());
    m_server.serveBytes("/data", "0123456789");
    m_server.serveBytes("/fail", "unused", failing(500));
    m_server.serveBytes("/obj", "{\"a\":1,\"b\":\"x\"}");
    m_server.serveBytes("/arr", "[1,2]");
    m_server.serveBytes("/text", "plain");
    FaultPlan slow;
    // The 3000 ms wait before headers is far longer than the 1 ms time-out in
    // timeoutAbortsThenSignals, so that request times out before any header arrives.
    slow.delayBeforeHeadersMs = 3000;
    m_server.serveBytes("/slow", "late", slow);
    FaultPlan auth;
    auth.authUser = "user";
    auth.authPassword = "secret";
    // /auth answers "welcome" only to user "user" with password "secret". authenticationRules
    // supplies these credentials or wrong ones.
    m_server.serveBytes("/auth", "welcome", auth);
}

void TestNetQtResponse::init()
{
    // Without this, requestCount("/flaky") or requestCount("/data") would add up requests from
    // earlier rows.
    m_server.clearRequests();
}

// Finished, Error, Retried and Repeated callbacks that append to events.
NetQt::HttpRequest TestNetQtResponse::recordingRequest(NetQt::HttpClient &client, const QString &path,
                                                       QStringList &events)
{
    // Every callback captures events by reference, so the list must outlive the request's run. The
    // callers keep it on their stack and call exec before it goes away.
    NetQt::HttpRequest request = client.get(m_server.url(path));
    request
        .subscribe(CallbackKind::Finished, NetQt::BytesCallback([&events](QByteArray b) { events << "finished:" + b; }))
        .subscribe(CallbackKind::Error, NetQt::BytesCallback([&events](QByteArray e) { events << "error:" + e; }))
        .subscribe(CallbackKind::Retried, NetQt::VoidCallback([&events]() { events << "retried"; }))
        .subscribe(CallbackKind::Repeated, NetQt::VoidCallback([&events]() { events << "repeated"; }));
    return request;
}

void TestNetQtResponse::retriesThenReportsOnce_data()
{
    QTest::addColumn<int>("failFirst");
    QTest::addColumn<int>("retryCount");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QStringList>("events");
    // Both retriesThenReportsOnce and the failing rows below expect this text format, built around
    // the full URL of the path.
    const QString error = QStringLiteral("error:Error transferring %1 - server replied: Internal Server Error")
                              .arg(m_server.url("/flaky"));
    // failFirst 100 is more failures than any retry count here, so every attempt fails. With
    // retryCount 3 the server sees 1 + 3 = 4 requests, yet "retried" and the error each appear
    // only once. In the last row the first 2 attempts fail and the third succeeds, giving 3
    // requests.
    QTest::newRow("no retries") << 100 << 0 << 1 << QStringList{error, "repeated"};
    QTest::newRow("three retries, all fail") << 100 << 3 << 4 << QStringList{"retried", error, "repeated"};
    QTest::newRow("two failures, then success")
        << 2 << 3 << 3 << QStringList{"retried", "finished:0123456789", "repeated"};
}

void TestNetQtResponse::retriesThenReportsOnce()
{
    QFETCH(int, failFirst);
    QFETCH(int, retryCount);
    QFETCH(int, requests);
    QFETCH(QStringList, events);
    FaultPlan flaky;
    flaky.failFirst = failFirst;
    // Each row serves /flaky anew with that row's plan.
    m_server.serveBytes("/flaky", "0123456789", flaky);
    NetQt::HttpClient client;
    QStringList seen;
    // blocking(true) makes exec return only after the callbacks ran, so seen can be compared right
    // away.
    recordingRequest(client, "/flaky", seen).retryCount(retryCount).blocking(true).exec();

    QCOMPARE(seen, events);
    QCOMPARE(m_server.requestCount("/flaky"), requests);
}

void TestNetQtResponse::repeatsRunOneAfterAnother_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("repeatCount");
    QTest::addColumn<bool>("blocking");
    QTest::addColumn<QStringList>("events");
    const QString error = QStringLiteral("error:Error transferring %1 - server replied: Internal Server Error")
                              .arg(m_server.url("/fail"));
    // "repeated" comes once, after the last run, not after each run. With repeatCount 3 there are
    // three "finished" entries and then one "repeated", for blocking and non-blocking alike.
    QTest::newRow("default once") << "/data" << 1 << true << QStringList{"finished:0123456789", "repeated"};
    QTest::newRow("three runs, blocking")
        << "/data" << 3 << true
        << QStringList{"finished:0123456789", "finished:0123456789", "finished:0123456789", "repeated"};
    QTest::newRow("three runs") << "/data" << 3 << false
                                << QStringList{"finished:0123456789", "finished:0123456789", "finished:0123456789",
                                               "repeated"};
    // A failing path still runs repeatCount times, giving one error per run before "repeated".
    QTest::newRow("failing twice") << "/fail" << 2 << false << QStringList{error, error, "repeated"};
}

void TestNetQtResponse::repeatsRunOneAfterAnother()
{
    QFETCH(QString, path);
    QFETCH(int, repeatCount);
    QFETCH(bool, blocking);
    QFETCH(QStringList, events);
    NetQt::HttpClient client;
    QStringList seen;
    recordingRequest(client, path, seen).repeatCount(repeatCount).blocking(blocking).exec();

    // A non-blocking exec returns before any reply arrives, so QTRY_COMPARE spins the event loop
    // until the list matches or the wait runs out. The blocking case must match at once.
    if (blocking)
        QCOMPARE(seen, events);
    else
        QTRY_COMPARE(seen, events);
    // This is checked after the events match, so every run has reached the server by then; the
    // server saw exactly one request per run.
    QCOMPARE(m_server.requestCount(path), repeatCount);
}

void TestNetQtResponse::timeoutAbortsThenSignals_data()
{
    QTest::addColumn<bool>("blocking");
    QTest::newRow("non-blocking") << false;
    QTest::newRow("blocking") << true;
}

void TestNetQtResponse::timeoutAbortsThenSignals()
{
    QFETCH(bool, blocking);
    NetQt::HttpClient client;
    QStringList seen;
    // Two Error callbacks are now subscribed: recordingRequest's text callback and the code
    // callback added below.
    NetQt::HttpRequest request = recordingRequest(client, "/slow", seen);
    request
        .subscribe(CallbackKind::Error, NetQt::NetworkErrorCallback([&](QNetworkReply::NetworkError code) {
                       seen << QStringLiteral("code:%1").arg(code);
                   }))
        .subscribe(CallbackKind::Timeout, NetQt::VoidCallback([&]() { seen << "timeout"; }))
        .timeoutMs(1)
        .blocking(blocking)
        .exec();

    // The abort gives OperationCanceledError to the code callback first, then "Operation canceled"
    // to the text callback, then "repeated". "timeout" comes last. No "finished" or "retried"
    // entry is expected.
    const QStringList expected{QStringLiteral("code:%1").arg(QNetworkReply::OperationCanceledError),
                               "error:Operation canceled", "repeated", "timeout"};
    if (blocking)
        QCOMPARE(seen, expected);
    else
        QTRY_COMPARE(seen, expected);
}

void TestNetQtResponse::blockingExecReturnsAfterCallbacks_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("first");
    QTest::newRow("success") << "/data"
                             << "finished:0123456789";
    QTest::newRow("failure") << "/fail"
                             << QStringLiteral("error:Error transferring %1 - server replied: Internal Server Error")
                                    .arg(m_server.url("/fail"));
}

void TestNetQtResponse::blockingExecReturnsAfterCallbacks()
{
    QFETCH(QString, path);
    QFETCH(QString, first);
    NetQt::HttpClient client;
    QStringList seen;
    // The QPointer turns null when the response is deleted, which the last check relies on.
    QPointer<NetQt::HttpResponse> response = recordingRequest(client, path, seen).blocking(true).exec();

    QCOMPARE(seen, QStringList({first, "repeated"}));
    // The response handed back is still usable; its reply goes once control is back in an event loop.
    QVERIFY(response);
    QVERIFY(response->reply()->isFinished());
    // The response disappears here as well, which shows it had been scheduled with deleteLater
    // while exec ran.
    releaseDeferred();
    QVERIFY(!response);
}

void TestNetQtResponse::replyOwnershipFollowsReceivers_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("slot");
    QTest::addColumn<int>("slotCalls");
    QTest::addColumn<bool>("kept");
    // The table stores the kind as an int, and the test casts it back to CallbackKind.
    const int finished = static_cast<int>(CallbackKind::Finished);
    // The rows expect a parameterless slot to be called 4 times, on Finished or on Error, with the
    // reply kept alive. A QByteArray slot is expected to be called once, with the reply deleted. A
    // ReplyCallback, the rows with an empty slot, is expected to receive the reply, which then
    // survives the deferred deletes.
    QTest::newRow("parameterless slot") << "/data" << finished << SLOT(onNothing()) << 4 << true;
    QTest::newRow("bytes slot") << "/data" << finished << SLOT(onBytes(QByteArray)) << 1 << false;
    QTest::newRow("reply function") << "/data" << finished << QString() << 0 << true;
    QTest::newRow("error reply function") << "/fail" << static_cast<int>(CallbackKind::Error) << QString() << 0 << true;
    QTest::newRow("parameterless slot on error")
        << "/fail" << static_cast<int>(CallbackKind::Error) << SLOT(onNothing()) << 4 << true;
}

void TestNetQtResponse::replyOwnershipFollowsReceivers()
{
    QFETCH(QString, path);
    QFETCH(int, kind);
    QFETCH(QString, slot);
    QFETCH(int, slotCalls);
    QFETCH(bool, kept);
    NetQt::HttpClient client;
    SlotRecorder recorder;
    QNetworkReply *handedOver = nullptr;
    NetQt::HttpRequest request = client.get(m_server.url(path));
    if (slot.isEmpty())
        request.subscribe(static_cast<CallbackKind>(kind),
                          NetQt::ReplyCallback([&](QNetworkReply *r) { handedOver = r; }));
    else
        request.subscribe(static_cast<CallbackKind>(kind), &recorder, slot.toLatin1().constData());
    NetQt::HttpResponse *response = request.blocking(true).exec();
    // The reply is taken into a QPointer before releaseDeferred, because the response may be gone
    // afterwards, and the reply too when it is not kept.
    QPointer<QNetworkReply> reply = response->reply();
    releaseDeferred();

    QCOMPARE(recorder.events.size(), slotCalls);
    QCOMPARE(!reply.isNull(), kept);
    // The reply handed to the ReplyCallback must be the same object the response held.
    if (slot.isEmpty())
        QCOMPARE(handedOver, reply.data());
    // When the reply was not kept, data() is null and delete does nothing, so this cleanup holds
    // for both outcomes.
    delete reply.data();
}

void TestNetQtResponse::unconnectableCallbacksWarn_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("slot");
    QTest::addColumn<int>("logLevel");
    QTest::addColumn<QStringList>("warnings");
    // The expected warning is "<kind> method[<callback signature or slot>] is invalid". A kind out
    // of range gives "<kind> unsupported" instead, and at log level 2 no warning is expected.
    QTest::newRow("string function for Finished")
        << 0 << QString() << 3 << QStringList{"0 method[std::function<void (QString)>] is invalid"};
    QTest::newRow("slot with the wrong parameter")
        << 0 << SLOT(onText(QString)) << 3 << QStringList{"0 method[onText(QString)] is invalid"};
    QTest::newRow("progress slot for Error")
        << 1 << SLOT(onProgress(qint64, qint64)) << 3 << QStringList{"1 method[onProgress(qint64, qint64)] is invalid"};
    QTest::newRow("kind out of range") << 99 << QString() << 3 << QStringList{"99 unsupported"};
    QTest::newRow("quiet below level 3") << 0 << QString() << 2 << QStringList();
}

void TestNetQtResponse::unconnectableCallbacksWarn()
{
    QFETCH(int, kind);
    QFETCH(QString, slot);
    QFETCH(int, logLevel);
    QFETCH(QStringList, warnings);
    NetQt::HttpClient client;
    SlotRecorder recorder;
    QStringList seen;
    NetQt::HttpRequest request = client.get(m_server.url("/data"));
    if (slot.isEmpty())
        request.subscribe(static_cast<CallbackKind>(kind), NetQt::StringCallback([&](QString s) { seen << s; }));
    else
        request.subscribe(static_cast<CallbackKind>(kind), &recorder, slot.toLatin1().constData());
    // This valid Finished callback shows that the request still runs and delivers the body.
    request.subscribe(CallbackKind::Finished, NetQt::BytesCallback([&](QByteArray b) { seen << b; }));
    MessageCatcher catcher;
    request.logLevel(logLevel).blocking(true).exec();

    QCOMPARE(catcher.messages(QtWarningMsg), warnings);
    // The request runs without the callback that could not be connected.
    QCOMPARE(seen, QStringList{"0123456789"});
    // The recorder's slot was never called, since it could not be connected.
    QVERIFY(recorder.events.isEmpty());
}

void TestNetQtResponse::finishedMapIsJsonObjectOnly_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QVariantMap>("map");
    // A JSON object becomes the map {a: 1, b: "x"}. An array or plain text still triggers the map
    // callback, but with an empty map.
    QTest::newRow("object") << "/obj" << QVariantMap{{"a", 1}, {"b", "x"}};
    QTest::newRow("array") << "/arr" << QVariantMap();
    QTest::newRow("not json") << "/text" << QVariantMap();
}

void TestNetQtResponse::finishedMapIsJsonObjectOnly()
{
    QFETCH(QString, path);
    QFETCH(QVariantMap, map);
    NetQt::HttpClient client;
    QList<QVariantMap> maps;
    QByteArrayList bodies;
    client.get(m_server.url(path))
        .subscribe(CallbackKind::Finished, NetQt::VariantMapCallback([&](QVariantMap m) { maps << m; }))
        .subscribe(CallbackKind::Finished, NetQt::BytesCallback([&](QByteArray b) { bodies << b; }))
        .blocking(true)
        .exec();

    // Exactly one call is expected, even when the map is empty, alongside one call of the bytes
    // callback.
    QCOMPARE(maps, QList<QVariantMap>{map});
    QCOMPARE(bodies.size(), 1);
}

void TestNetQtResponse::headNotificationInBothForms()
{
    NetQt::HttpClient client;
    QList<QMap<QString, QString>> maps;
    QList<QList<QNetworkReply::RawHeaderPair>> lists;
    client.get(m_server.url("/data"))
        .subscribe(CallbackKind::Head, NetQt::HeaderMapCallback([&](QMap<QString, QString> m) { maps << m; }))
        .subscribe(CallbackKind::Head,
                   NetQt::HeaderPairsCallback([&](QList<QNetworkReply::RawHeaderPair> l) { lists << l; }))
        .blocking(true)
        .exec();

    // Once per reply, although both readyRead and finished lead to it.
    QCOMPARE(maps.size(), 1);
    QCOMPARE(lists.size(), 1);
    // "10" is the length of the ten bytes "0123456789" that the server sends for /data.
    QCOMPARE(maps.first().value("Content-Length"), QStringLiteral("10"));
    QVERIFY(lists.first().contains(qMakePair(QByteArray("Content-Length"), QByteArray("10"))));
}

void TestNetQtResponse::authenticationRules_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("fillInCallback");
    QTest::addColumn<QStringList>("events");
    // With the right stored credentials, only the body is expected. With the wrong password,
    // "failed" comes first, then AuthenticationRequiredError, and no body. With empty stored
    // credentials, the AuthenticationRequired callback is asked once and its credentials succeed.
    QTest::newRow("stored credentials") << "user"
                                        << "secret" << false << QStringList{"finished:welcome"};
    QTest::newRow("wrong credentials") << "user"
                                       << "wrong" << false
                                       << QStringList{"failed", QStringLiteral("code:%1").arg(
                                                                    QNetworkReply::AuthenticationRequiredError)};
    QTest::newRow("filled in by callback")
        << QString() << QString() << true << QStringList{"asked", "finished:welcome"};
}

void TestNetQtResponse::authenticationRules()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, fillInCallback);
    QFETCH(QStringList, events);
    NetQt::HttpClient client;
    QStringList seen;
    NetQt::HttpRequest request = client.get(m_server.url("/auth"));
    request.subscribe(CallbackKind::Finished, NetQt::BytesCallback([&](QByteArray b) { seen << "finished:" + b; }))
        .subscribe(CallbackKind::Error, NetQt::NetworkErrorCallback([&](QNetworkReply::NetworkError code) {
                       seen << QStringLiteral("code:%1").arg(code);
                   }))
        .subscribe(CallbackKind::AuthenticationRequireFailed, NetQt::VoidCallback([&]() { seen << "failed"; }));
    if (fillInCallback) {
        request.subscribe(CallbackKind::AuthenticationRequired, NetQt::AuthenticatorCallback([&](QAuthenticator *a) {
                              seen << "asked";
                              a->setUser("user");
                              a->setPassword("secret");
                          }));
    } else {
        QAuthenticator credentials;
        credentials.setUser(user);
        credentials.setPassword(password);
        request.credentials(credentials, 1);
    }
    // Since exec blocks, the ten-second time-out bounds how long an authentication exchange can
    // hold the test.
    request.timeoutSeconds(10).blocking(true).exec();

    QCOMPARE(seen, events);
}

void TestNetQtResponse::blockerEndsOnFinishedReply()
{
    // A plain QNetworkAccessManager is used instead of HttpClient, so the reply has already
    // finished before any HttpBlocker sees it.
    QNetworkAccessManager manager;
    QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(m_server.url("/data"))));
    // QTRY_VERIFY spins the event loop until the reply has finished.
    QTRY_VERIFY(reply->isFinished());
    bool rescued = false;
    // Should the wait not end by itself, this ends it and the test fails instead of hanging.
    QTimer::singleShot(3000, reply, [&]() {
        rescued = true;
        QMetaObject::invokeMethod(reply, "finished");
    });
    // With blocking true, the blocker must return at once for a reply that has already finished.
    // If it waited for a new finished signal, only the 3000 ms timer would end the wait, and
    // rescued would be set.
    auto *blocker = new NetQt::HttpBlocker(reply, true);

    QVERIFY(!rescued);
    QCOMPARE(blocker->parent(), reply);
    // Deleting the reply also deletes the blocker, which is its child, and the pending single-shot
    // timer, whose context is the reply.
    delete reply;
}

void TestNetQtResponse::responseDumpAtFinish()
{
    NetQt::HttpClient client;
    MessageCatcher catcher;
    // Log level 4 produces debug dumps. The X-Probe header added here must show up first among the
    // request headers.
    client.get(m_server.url("/data")).rawHeader("X-Probe", "1").logLevel(4).blocking(true).exec();

    // At the response dump the request status reads 0(Unknown error). Only the start, the end and
    // the Content-Length: 10 line are checked, so the rest of the response headers can vary.
    const QString expectedStart =
        QStringLiteral(
            "General: \n    Request URL: %1 \n    Request Method: GET \n    Request Status: 0(Unknown error) \n"
            "Request Headers: \n    X-Probe: 1\n    Accept-Encoding: identity\n    Content-Length: 0 \nResponse "
            "Headers: \n")
            .arg(m_server.url("/data"));
    // A GET carries no body, so the dump shows type None and null data.
    const QString expectedEnd = QStringLiteral(" \nRequest Body: \n    Type: None\n    Data: \n    =>    null");
    const QStringList debug = catcher.messages(QtDebugMsg);
    QCOMPARE(debug.size(), 2); // the request dump at send time and the response dump
    QVERIFY2(debug.last().startsWith(expectedStart), qPrintable(debug.last()));
    QVERIFY2(debug.last().endsWith(expectedEnd), qPrintable(debug.last()));
    QVERIFY(debug.last().contains("\n    Content-Length: 10\n"));
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestNetQtResponse)
#include "tst_netqt_response.moc"
