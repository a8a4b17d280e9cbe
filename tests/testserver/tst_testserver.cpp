// Checks the test HTTP server itself through real sockets: every network test of the
// project trusts its range answers, faults and request record.

#include "TestHttpServer.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <httplib.h>
#include <zlib.h>

using OrvaneTest::FaultPlan;
using OrvaneTest::RangeMode;
using OrvaneTest::TestHttpServer;

// Registered so that data rows can carry RangeMode and FaultPlan values through QTest columns and
// QFETCH.
Q_DECLARE_METATYPE(RangeMode)
Q_DECLARE_METATYPE(FaultPlan)

namespace {

// Twenty bytes that are all different, so a byte's value gives its offset: bytes=2-5 reads "2345",
// and any misplaced range shows in the body.
const QByteArray Body = "0123456789abcdefghij";

// What fetch() gets back. status stays 0 when the reply carries no HTTP status.
struct Answer
{
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QMap<QByteArray, QByteArray> headers; // lower-case names
};

// A response read straight off the socket: QNetworkAccessManager may resend a request
// whose connection dropped and may even report a truncated body as success, which
// would hide what the server really sent.
struct RawAnswer
{
    QByteArray statusLine;
    QMap<QByteArray, QByteArray> headers; // lower-case names
    QByteArray body;
};

// Splits at the first blank line. The lines before it give the status line and the headers, each
// header split at its first colon; the rest is the body. With no blank line, end is -1, left(-1)
// keeps the whole response as header lines, and the body stays empty. A line without a colon
// becomes both name and value, because left(-1) and mid(0) each return the whole line. A repeated
// header name keeps its last value.
RawAnswer parseRaw(const QByteArray &response)
{
    RawAnswer answer;
    const int end = response.indexOf("\r\n\r\n");
    const QList<QByteArray> lines = response.left(end).split('\n');
    answer.statusLine = lines.value(0).trimmed();
    for (const QByteArray &line : lines.mid(1)) {
        const int colon = line.indexOf(':');
        answer.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    answer.body = end < 0 ? QByteArray() : response.mid(end + 4);
    return answer;
}

// Connection: close makes the server end the connection after one response, which is what ends the
// read loop in rawRequest(). extraHeaders must end each of its lines with CRLF itself.
QByteArray getRequest(const QByteArray &target, const QByteArray &extraHeaders = {})
{
    return "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + extraHeaders + "\r\n";
}

// Digests keep a failed QCOMPARE short where the bodies run to megabytes.
QByteArray hexOf(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

} // namespace

class TestTestServer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void rangeModes_data();
    void rangeModes();
    void dropAfterBytesOnce();
    void failFirstThenSucceed();
    void redirect();
    void basicAuth_data();
    void basicAuth();
    void recordsRequests();
    void stallEnds();
    void stopWakesHandlerThatNeverAnswers();
    void corruptOnce();
    void wrongContentLength_data();
    void wrongContentLength();
    void lengthLies_data();
    void lengthLies();
    void filesAndDirectories();
    void directoryEscapesAreRefused_data();
    void directoryEscapesAreRefused();
    void generatedWithLength_data();
    void generatedWithLength();

private:
    // Sends one request through the manager and waits for its end for at most 20 s.
    // followRedirects chooses between following redirects and handing them back as they came.
    Answer fetch(const QByteArray &method, const QString &url, const QList<QPair<QByteArray, QByteArray>> &headers = {},
                 const QByteArray &body = {}, bool followRedirects = false);
    // Writes request bytes to a fresh socket and returns everything the server sends until it
    // closes.
    QByteArray rawRequest(const QByteArray &request);

    TestHttpServer *m_server = nullptr;
    QNetworkAccessManager *m_nam = nullptr;
};

void TestTestServer::init()
{
    // init() runs before every test function and data row, so no route, fault or recorded request
    // carries over into the next one.
    m_nam = new QNetworkAccessManager;
    m_server = new TestHttpServer;
    QVERIFY(m_server->start());
    QVERIFY(m_server->port() != 0);
}

void TestTestServer::cleanup()
{
    // The manager still holds idle keep-alive connections here: stopping must not wait for them.
    delete m_server;
    m_server = nullptr;
    delete m_nam;
    m_nam = nullptr;
}

Answer TestTestServer::fetch(const QByteArray &method, const QString &url,
                             const QList<QPair<QByteArray, QByteArray>> &headers, const QByteArray &body,
                             bool followRedirects)
{
    QNetworkRequest request{QUrl(url)};
    // The manual policy returns a 3xx response untouched. NoLessSafe follows redirects except
    // those from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, followRedirects
                                                                       ? QNetworkRequest::NoLessSafeRedirectPolicy
                                                                       : QNetworkRequest::ManualRedirectPolicy);
    for (const auto &header : headers)
        request.setRawHeader(header.first, header.second);
    // HEAD needs head(). Any other method, GET included, goes through sendCustomRequest with the
    // body.
    QNetworkReply *reply = method == "HEAD" ? m_nam->head(request) : m_nam->sendCustomRequest(request, method, body);
    Answer answer;
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // If the timer ends the loop first, the reply is still unfinished and the answer gets
    // TimeoutError instead of reply->error().
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    // A reply that has already finished emits no more finished signals, and the loop would then
    // wait out the full 20 s.
    if (!reply->isFinished())
        loop.exec();
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.error = reply->isFinished() ? reply->error() : QNetworkReply::TimeoutError;
    answer.body = reply->readAll();
    for (const auto &header : reply->rawHeaderPairs())
        answer.headers.insert(header.first.toLower(), header.second);
    // abort() ends a reply left running by a timeout. deleteLater() frees it once the event loop
    // runs again.
    reply->abort();
    reply->deleteLater();
    return answer;
}

QByteArray TestTestServer::rawRequest(const QByteArray &request)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), m_server->port());
    // An empty result fails the callers' comparisons instead of blocking.
    if (!socket.waitForConnected(5000))
        return {};
    socket.write(request);
    QByteArray response;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
        response += socket.readAll();
    // The read ends when the server closes or 5 s pass without data. The last readAll() takes
    // bytes that arrived together with the close.
    return response + socket.readAll();
}

void TestTestServer::rangeModes_data()
{
    QTest::addColumn<RangeMode>("mode");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("acceptRanges"); // "-" = no header
    QTest::addColumn<QByteArray>("contentLength");
    QTest::addColumn<QByteArray>("contentRange"); // "-" = no header
    QTest::addColumn<QByteArray>("body");

    const auto b = RangeMode::Bytes;
    // Body is 20 bytes long, so a full answer announces 20 and the last index is 19.
    QTest::newRow("bytes HEAD") << b << QByteArray("HEAD") << QByteArray() << 200 << QByteArray("bytes")
                                << QByteArray("20") << QByteArray("-") << QByteArray();
    QTest::newRow("bytes HEAD with range")
        << b << QByteArray("HEAD") << QByteArray("bytes=2-5") << 206 << QByteArray("bytes") << QByteArray("4")
        << QByteArray("bytes 2-5/20") << QByteArray();
    QTest::newRow("bytes a-b") << b << QByteArray("GET") << QByteArray("bytes=2-5") << 206 << QByteArray("bytes")
                               << QByteArray("4") << QByteArray("bytes 2-5/20") << QByteArray("2345");
    // An open end runs to index 19: bytes 15 to 19, five bytes, "fghij".
    QTest::newRow("bytes a-") << b << QByteArray("GET") << QByteArray("bytes=15-") << 206 << QByteArray("bytes")
                              << QByteArray("5") << QByteArray("bytes 15-19/20") << QByteArray("fghij");
    // An end beyond the data is clamped to 19, which leaves "ij".
    QTest::newRow("bytes end clamped") << b << QByteArray("GET") << QByteArray("bytes=18-1000") << 206
                                       << QByteArray("bytes") << QByteArray("2") << QByteArray("bytes 18-19/20")
                                       << QByteArray("ij");
    // A suffix range names the last bytes: 20 - 3 = 17, so 17-19.
    QTest::newRow("bytes suffix") << b << QByteArray("GET") << QByteArray("bytes=-3") << 206 << QByteArray("bytes")
                                  << QByteArray("3") << QByteArray("bytes 17-19/20") << QByteArray("hij");
    // Start 20 lies past the last index, 19: the answer is 416, Content-Range gives only the
    // total, and the body is not compared.
    QTest::newRow("bytes start past end")
        << b << QByteArray("GET") << QByteArray("bytes=20-") << 416 << QByteArray("bytes") << QByteArray()
        << QByteArray("bytes */20") << QByteArray();
    QTest::newRow("bytes no range") << b << QByteArray("GET") << QByteArray() << 200 << QByteArray("bytes")
                                    << QByteArray("20") << QByteArray("-") << Body;

    // Modes in which a Range header is answered with the whole body and 200, each with the
    // Accept-Ranges value it sends ("-" means none).
    struct Ignoring
    {
        const char *name;
        RangeMode mode;
        QByteArray acceptRanges;
    };
    const Ignoring ignoring[] = {{"Absent", RangeMode::Absent, "-"},
                                 {"None", RangeMode::None, "none"},
                                 {"CapitalBytes", RangeMode::CapitalBytes, "Bytes"},
                                 {"IgnoreRange", RangeMode::IgnoreRange, "bytes"}};
    for (const Ignoring &row : ignoring) {
        const QByteArray name = row.name;
        QTest::newRow(name + " HEAD") << row.mode << QByteArray("HEAD") << QByteArray("bytes=2-5") << 200
                                      << row.acceptRanges << QByteArray("20") << QByteArray("-") << QByteArray();
        QTest::newRow(name + " GET range") << row.mode << QByteArray("GET") << QByteArray("bytes=2-5") << 200
                                           << row.acceptRanges << QByteArray("20") << QByteArray("-") << Body;
    }
}

void TestTestServer::rangeModes()
{
    QFETCH(RangeMode, mode);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, range);
    QFETCH(int, status);
    QFETCH(QByteArray, acceptRanges);
    QFETCH(QByteArray, contentLength);
    QFETCH(QByteArray, contentRange);
    QFETCH(QByteArray, body);

    FaultPlan faults;
    faults.ranges = mode;
    m_server->serveBytes(QStringLiteral("/pkg.bin"), Body, faults);
    QList<QPair<QByteArray, QByteArray>> headers;
    // An empty range column sends no Range header.
    if (!range.isEmpty())
        headers.append({"Range", range});
    const Answer answer = fetch(method, m_server->url(QStringLiteral("/pkg.bin?v=x")), headers);

    QCOMPARE(answer.status, status);
    // The "-" default makes a missing header equal to the "-" in the column.
    QCOMPARE(answer.headers.value("accept-ranges", "-"), acceptRanges);
    QCOMPARE(answer.headers.value("content-range", "-"), contentRange);
    // An empty column, as in the 416 row, skips the length check.
    if (!contentLength.isEmpty())
        QCOMPARE(answer.headers.value("content-length"), contentLength);
    if (status != 416)
        QCOMPARE(answer.body, body);
    // QNetworkAccessManager might hide a duplicated header; the wire must carry exactly one.
    if (method == "HEAD") {
        const QByteArray wire = rawRequest("HEAD /pkg.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
                                           (range.isEmpty() ? QByteArray() : "Range: " + range + "\r\n") + "\r\n");
        // The header name is counted in the raw reply: 0 where the column says "-", otherwise
        // exactly 1.
        QCOMPARE(wire.count("Accept-Ranges:"), acceptRanges == "-" ? 0 : 1);
    }
}

void TestTestServer::dropAfterBytesOnce()
{
    // 600 KiB, 300 KiB of 'x' and then 300 KiB of 'y', far beyond the drop mark at 100000 bytes.
    const QByteArray body = QByteArray(300 * 1024, 'x') + QByteArray(300 * 1024, 'y');
    FaultPlan faults;
    faults.dropAfterBytes = 100000;
    faults.dropTimes = 1;
    m_server->serveBytes(QStringLiteral("/big.bin"), body, faults);

    const RawAnswer dropped = parseRaw(rawRequest(getRequest("/big.bin")));
    // The dropped response still announced the full length, then closed after 100000 body bytes.
    QCOMPARE(dropped.headers.value("content-length"), QByteArray::number(body.size()));
    QCOMPARE(dropped.body, body.left(100000));

    // With dropTimes = 1 the single drop is spent, so this ranged response arrives whole.
    const RawAnswer ranged = parseRaw(rawRequest(getRequest("/big.bin", "Range: bytes=1000-\r\n")));
    QCOMPARE(ranged.statusLine, QByteArray("HTTP/1.1 206 Partial Content"));
    QCOMPARE(ranged.body, body.mid(1000));

    // dropTimes = -1: every response that reaches the mark is dropped, ranged ones too.
    FaultPlan always;
    always.dropAfterBytes = 10;
    m_server->setFault(QStringLiteral("/big.bin"), always);
    QCOMPARE(parseRaw(rawRequest(getRequest("/big.bin"))).body, body.left(10));
    // The mark counts body bytes of each response, so a range from 500 stops after ten: mid(500,
    // 10).
    QCOMPARE(parseRaw(rawRequest(getRequest("/big.bin", "Range: bytes=500-\r\n"))).body, body.mid(500, 10));
    // A response shorter than the mark is not dropped.
    QCOMPARE(parseRaw(rawRequest(getRequest("/big.bin", "Range: bytes=-5\r\n"))).body, body.right(5));
}

void TestTestServer::failFirstThenSucceed()
{
    FaultPlan faults;
    // The first two requests get 503 and the third gets the real body. The HEAD counts as one of
    // the two.
    faults.failFirst = 2;
    faults.failStatus = 503;
    m_server->serveBytes(QStringLiteral("/flaky"), Body, faults);

    QCOMPARE(fetch("HEAD", m_server->url(QStringLiteral("/flaky"))).status, 503);
    QCOMPARE(fetch("GET", m_server->url(QStringLiteral("/flaky"))).status, 503);
    const Answer third = fetch("GET", m_server->url(QStringLiteral("/flaky")));
    QCOMPARE(third.status, 200);
    QCOMPARE(third.body, Body);

    FaultPlan forced;
    // forceStatus answers every request after setFault() with that status.
    forced.forceStatus = 404;
    m_server->setFault(QStringLiteral("/flaky"), forced);
    QCOMPARE(fetch("GET", m_server->url(QStringLiteral("/flaky"))).status, 404);
}

void TestTestServer::redirect()
{
    m_server->serveBytes(QStringLiteral("/target.bin"), Body);
    FaultPlan faults;
    faults.redirectTo = "/target.bin";
    // The bytes "old" are never sent, because every request to /moved.bin is redirected.
    m_server->serveBytes(QStringLiteral("/moved.bin"), "old", faults);

    const Answer manual = fetch("GET", m_server->url(QStringLiteral("/moved.bin")));
    QCOMPARE(manual.status, 302);
    QCOMPARE(manual.headers.value("location"), QByteArray("/target.bin"));

    const Answer followed = fetch("GET", m_server->url(QStringLiteral("/moved.bin")), {}, {}, true);
    QCOMPARE(followed.status, 200);
    QCOMPARE(followed.body, Body);
    // Following the redirect asked for the target exactly once.
    QCOMPARE(m_server->requestCount(QStringLiteral("/target.bin")), 1);
}

void TestTestServer::basicAuth_data()
{
    QTest::addColumn<QByteArray>("authorization");
    QTest::addColumn<int>("status");
    QTest::newRow("missing") << QByteArray() << 401;
    QTest::newRow("wrong password") << "Basic " + QByteArray("orvane:nope").toBase64() << 401;
    QTest::newRow("not basic") << QByteArray("Bearer abc") << 401;
    QTest::newRow("right") << "Basic " + QByteArray("orvane:s3cret").toBase64() << 200;
}

void TestTestServer::basicAuth()
{
    QFETCH(QByteArray, authorization);
    QFETCH(int, status);
    FaultPlan faults;
    faults.authUser = "orvane";
    faults.authPassword = "s3cret";
    m_server->serveBytes(QStringLiteral("/private"), Body, faults);

    QList<QPair<QByteArray, QByteArray>> headers;
    if (!authorization.isEmpty())
        headers.append({"Authorization", authorization});
    const Answer answer = fetch("GET", m_server->url(QStringLiteral("/private")), headers);
    QCOMPARE(answer.status, status);
    // A 401 must carry a Basic challenge, or a client would not know to send credentials.
    if (status == 401)
        QVERIFY(answer.headers.value("www-authenticate").startsWith("Basic realm="));
    else
        QCOMPARE(answer.body, Body);
}

void TestTestServer::recordsRequests()
{
    // The served path holds a space. The request sends %20, and the record below keeps the decoded
    // path but the query and the target as sent.
    m_server->serveBytes(QStringLiteral("/files/a b.json"), "{}", {}, "application/json");
    // The route's path is a pattern: ".*" accepts any path under /Api/. The handler echoes the
    // request body.
    m_server->onRequest("POST", QStringLiteral("/Api/.*"), [](const httplib::Request &req, httplib::Response &res) {
        res.set_content("echo:" + req.body, "text/plain");
    });

    const Answer get =
        fetch("GET", m_server->url(QStringLiteral("/files/a%20b.json?v=abc&x=%E4%B8%AD")), {{"X-Orvane-Test", "one"}});
    QCOMPARE(get.status, 200);
    const Answer post = fetch("POST", m_server->url(QStringLiteral("/Api/ClientServer/starterStepLog")),
                              {{"Content-Type", "application/x-www-form-urlencoded"}}, "step=3&code=0");
    QCOMPARE(post.body, QByteArray("echo:step=3&code=0"));
    QCOMPARE(fetch("GET", m_server->url(QStringLiteral("/nowhere"))).status, 404);
    // httplib answers a Range it cannot parse by itself, before any route runs.
    QVERIFY(rawRequest(getRequest("/files/a%20b.json", "Range: items=1-2\r\n")).startsWith("HTTP/1.1 416"));

    const QList<OrvaneTest::RecordedRequest> all = m_server->requests();
    // Four requests: the GET, the POST, the 404 and the Range that httplib refused. The refused
    // one is recorded too, although no route ran for it.
    QCOMPARE(all.size(), 4);
    QCOMPARE(all.at(0).method, QByteArray("GET"));
    QCOMPARE(all.at(0).path, QByteArray("/files/a b.json"));
    QCOMPARE(all.at(0).query, QByteArray("v=abc&x=%E4%B8%AD"));
    QCOMPARE(all.at(0).target, QByteArray("/files/a%20b.json?v=abc&x=%E4%B8%AD"));
    QCOMPARE(all.at(0).headers.value("x-orvane-test"), QByteArray("one"));
    // The recorded headers hold no remote_addr entry.
    QVERIFY(!all.at(0).headers.contains("remote_addr"));
    QCOMPARE(all.at(1).method, QByteArray("POST"));
    QCOMPARE(all.at(1).body, QByteArray("step=3&code=0"));
    QCOMPARE(all.at(2).path, QByteArray("/nowhere"));
    QCOMPARE(all.at(3).headers.value("range"), QByteArray("items=1-2"));

    // requestsFor() matches the path and ignores the query. The two matches are the GET and the
    // refused Range request to the same file.
    QCOMPARE(m_server->requestsFor(QStringLiteral("/files/a b.json?ignored=1")).size(), 2);
    m_server->clearRequests();
    QVERIFY(m_server->requests().isEmpty());
}

void TestTestServer::stallEnds()
{
    const QByteArray body(64 * 1024, 's');
    FaultPlan faults;
    // After 1000 body bytes the server sends nothing for 1500 ms, then the rest.
    faults.stallAfterBytes = 1000;
    faults.stallMs = 1500;
    m_server->serveBytes(QStringLiteral("/stall.bin"), body, faults);

    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), m_server->port());
    QVERIFY(socket.waitForConnected(5000));
    socket.write(getRequest("/stall.bin"));
    QByteArray response;
    // Reads until the first 1000 body bytes are there or 5 s pass without data.
    while (parseRaw(response).body.size() < 1000 && socket.waitForReadyRead(5000))
        response += socket.readAll();
    QCOMPARE(parseRaw(response).body.size(), 1000);
    // 500 ms of silence lies well inside the 1500 ms stall.
    QVERIFY2(!socket.waitForReadyRead(500), "bytes past the stall point came during the stall");
    // The rest arrives after the stall and ends when the server closes, as asked by Connection:
    // close.
    while (socket.waitForReadyRead(5000))
        response += socket.readAll();
    QCOMPARE(parseRaw(response + socket.readAll()).body, body);
}

void TestTestServer::stopWakesHandlerThatNeverAnswers()
{
    FaultPlan faults;
    // Ten minutes before the headers: for this test, a handler that never answers.
    faults.delayBeforeHeadersMs = 10 * 60 * 1000;
    m_server->serveBytes(QStringLiteral("/silent"), Body, faults);

    m_server->serveBytes(QStringLiteral("/ok"), Body);
    // An idle keep-alive client as well: httplib alone would wait out its 5 s keep-alive time.
    QTcpSocket idle;
    idle.connectToHost(QStringLiteral("127.0.0.1"), m_server->port());
    QVERIFY(idle.waitForConnected(5000));
    // Without Connection: close the connection stays open after the reply. Waiting for the reply
    // leaves it idle at the server.
    idle.write("GET /ok HTTP/1.1\r\nHost: x\r\n\r\n");
    QVERIFY(idle.waitForReadyRead(5000));

    QNetworkReply *reply = m_nam->get(QNetworkRequest(QUrl(m_server->url(QStringLiteral("/silent")))));
    // Waits until the handler has seen the request, so that stop() finds it inside its delay.
    QTRY_COMPARE(m_server->requestCount(QStringLiteral("/silent")), 1);
    QElapsedTimer clock;
    clock.start();
    m_server->stop();
    // Waiting for either would take 5 s or ten minutes; well below that means both were woken.
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!m_server->isRunning());
    // The server closed the idle connection: the socket is already unconnected or disconnects
    // within 1 s.
    QVERIFY(idle.state() == QAbstractSocket::UnconnectedState || idle.waitForDisconnected(1000));
    QTRY_VERIFY(reply->isFinished());
    // The silent request ends with an error, because its connection closed before any response.
    QVERIFY(reply->error() != QNetworkReply::NoError);
    delete reply;

    // Restarting on the same port serves again.
    const quint16 port = m_server->port();
    QVERIFY(m_server->start(port));
    // An empty plan removes the ten-minute delay, and the fetch is answered at once.
    m_server->setFault(QStringLiteral("/silent"), {});
    QCOMPARE(fetch("GET", m_server->url(QStringLiteral("/silent"))).body, Body);
}

void TestTestServer::corruptOnce()
{
    QByteArray body;
    // Byte i is i * 7 modulo 256, so a changed byte changes the digest.
    for (int i = 0; i < 100000; ++i)
        body.append(char(i * 7));
    FaultPlan faults;
    faults.corruptOnce = true;
    m_server->serveBytes(QStringLiteral("/c.bin"), body, faults);

    QCOMPARE(fetch("HEAD", m_server->url(QStringLiteral("/c.bin"))).status, 200); // a probe spends nothing
    const Answer first = fetch("GET", m_server->url(QStringLiteral("/c.bin")), {{"Range", "bytes=10-"}});
    QCOMPARE(first.status, 206);
    QCOMPARE(first.body.size(), body.size() - 10);
    // The length is right but the bytes differ: the fault alters the content, not the size.
    QVERIFY(hexOf(first.body) != hexOf(body.mid(10)));
    const Answer second = fetch("GET", m_server->url(QStringLiteral("/c.bin")), {{"Range", "bytes=10-"}});
    // corruptOnce is spent, so the same range now comes back intact.
    QCOMPARE(hexOf(second.body), hexOf(body.mid(10)));
}

void TestTestServer::wrongContentLength_data()
{
    QTest::addColumn<qint64>("announced");
    QTest::addColumn<int>("received");
    // 30 announced but 20 real: the server sends the 20 and closes. With 12 announced only 12 of
    // the 20 bytes go out; with 0, none.
    QTest::newRow("longer than body: closed after the body") << qint64(30) << 20;
    QTest::newRow("shorter than body: truncated") << qint64(12) << 12;
    QTest::newRow("zero") << qint64(0) << 0;
}

void TestTestServer::wrongContentLength()
{
    QFETCH(qint64, announced);
    QFETCH(int, received);
    FaultPlan faults;
    faults.contentLengthOverride = announced;
    m_server->serveBytes(QStringLiteral("/len.bin"), Body, faults);

    // HEAD announces the overridden length as well.
    QCOMPARE(fetch("HEAD", m_server->url(QStringLiteral("/len.bin"))).headers.value("content-length"),
             QByteArray::number(announced));
    // Read until the server closes: nothing beyond the real bytes may follow.
    const RawAnswer answer = parseRaw(rawRequest(getRequest("/len.bin")));
    QCOMPARE(answer.headers.value("content-length"), QByteArray::number(announced));
    QCOMPARE(answer.body, Body.left(received));
}

// The lies of a file that changed behind the client's back, or of a server
// that sends more than it says: read off the socket, HEAD always right.
void TestTestServer::lengthLies_data()
{
    QTest::addColumn<FaultPlan>("faults");
    QTest::addColumn<QByteArray>("range");
    QTest::addColumn<QByteArray>("contentRange");
    QTest::addColumn<QByteArray>("contentLength"); // empty: none (chunked)
    QTest::addColumn<QByteArray>("body");
    FaultPlan total;
    // 999 replaces the real total of 20 in Content-Range only; the bytes sent stay real.
    total.contentRangeTotal = 999;
    QTest::newRow("206 naming another total")
        << total << QByteArray("bytes=2-5") << QByteArray("bytes 2-5/999") << QByteArray("4") << QByteArray("2345");
    // A start of 30 lies past the 20 real bytes, so the answer is still 416, now naming 999.
    QTest::newRow("416 naming another total")
        << total << QByteArray("bytes=30-") << QByteArray("bytes */999") << QByteArray() << QByteArray();
    FaultPlan overrun;
    overrun.overrunBytes = 3;
    // Three zero bytes follow the body, and Content-Length counts them: 20 + 3 = 23.
    QTest::newRow("whole body overrun") << overrun << QByteArray() << QByteArray() << QByteArray("23")
                                        << Body + QByteArray(3, '\0');
    // bytes=2-5 is 4 bytes, plus 3 gives 7, while Content-Range still says 2-5/20.
    QTest::newRow("range overrun") << overrun << QByteArray("bytes=2-5") << QByteArray("bytes 2-5/20")
                                   << QByteArray("7") << QByteArray("2345") + QByteArray(3, '\0');
    FaultPlan chunked = overrun;
    chunked.chunked = true;
    // A chunked response has no Content-Length; the extra zeros still arrive.
    QTest::newRow("chunked overrun") << chunked << QByteArray() << QByteArray() << QByteArray()
                                     << Body + QByteArray(3, '\0');
}

void TestTestServer::lengthLies()
{
    QFETCH(FaultPlan, faults);
    QFETCH(QByteArray, range);
    QFETCH(QByteArray, contentRange);
    QFETCH(QByteArray, contentLength);
    QFETCH(QByteArray, body);
    m_server->serveBytes(QStringLiteral("/lie.bin"), Body, faults);

    // Whatever the fault, HEAD announces the real 20 bytes.
    QCOMPARE(fetch("HEAD", m_server->url(QStringLiteral("/lie.bin"))).headers.value("content-length"),
             QByteArray::number(Body.size()));
    QList<QPair<QByteArray, QByteArray>> headers;
    if (!range.isEmpty())
        headers.append({"Range", range});
    const Answer answer = fetch("GET", m_server->url(QStringLiteral("/lie.bin")), headers);
    QCOMPARE(answer.headers.value("content-range"), contentRange);
    // The 416 row is checked only for its Content-Range.
    if (answer.status == 416)
        return;
    QCOMPARE(answer.headers.value("content-length"), contentLength);
    // Transfer-Encoding appears exactly where no Content-Length is expected, which is the chunked
    // row.
    QCOMPARE(answer.headers.contains("transfer-encoding"), contentLength.isEmpty());
    QCOMPARE(answer.body, body);
}

void TestTestServer::filesAndDirectories()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QByteArray big;
    big.reserve(3 * 1024 * 1024 + 123);
    // Counting numbers 0,1,2,... joined by commas, cut to exactly 3 MiB + 123 bytes.
    for (int i = 0; big.size() < 3 * 1024 * 1024 + 123; ++i)
        big.append(QByteArray::number(i)).append(',');
    big.resize(3 * 1024 * 1024 + 123);
    QFile file(dir.filePath(QStringLiteral("Tessel_1.7z")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(big);
    file.close();

    FaultPlan named;
    named.contentDisposition = "attachment; filename=\"game.7z\"";
    // Extra headers that appear as given in each response for this file.
    named.extraHeaders = {{"X-Cdn", "edge-1"}};
    m_server->serveFile(QStringLiteral("/one.7z"), file.fileName(), named);
    // The same file is also reachable through the directory as /cdn/Tessel_1.7z.
    m_server->serveDirectory(QStringLiteral("/cdn/"), dir.path());

    const Answer whole = fetch("GET", m_server->url(QStringLiteral("/one.7z")));
    QCOMPARE(hexOf(whole.body), hexOf(big));
    QCOMPARE(whole.headers.value("content-disposition"), named.contentDisposition);
    QCOMPARE(whole.headers.value("x-cdn"), QByteArray("edge-1"));
    // A range across the 256 KiB chunk boundaries of the file reader.
    const Answer middle =
        fetch("GET", m_server->url(QStringLiteral("/cdn/Tessel_1.7z")), {{"Range", "bytes=262000-1048700"}});
    QCOMPARE(middle.status, 206);
    // The range is inclusive: 1048700 - 262000 + 1 = 786701 bytes, which cross 262144, 524288,
    // 786432 and 1048576.
    QCOMPARE(hexOf(middle.body), hexOf(big.mid(262000, 1048700 - 262000 + 1)));

    // A fault set on one file inside a served directory affects that file only.
    FaultPlan missing;
    missing.forceStatus = 404;
    // The fault is set on a path inside the served directory.
    m_server->setFault(QStringLiteral("/cdn/Tessel_1.7z"), missing);
    QCOMPARE(fetch("HEAD", m_server->url(QStringLiteral("/cdn/Tessel_1.7z"))).status, 404);
    QCOMPARE(fetch("HEAD", m_server->url(QStringLiteral("/one.7z"))).status, 200);
    // A file absent from the served folder gives 404.
    QCOMPARE(fetch("GET", m_server->url(QStringLiteral("/cdn/absent.7z"))).status, 404);
    // After removeRoute() the path is unknown and HEAD gets 404.
    m_server->removeRoute(QStringLiteral("/one.7z"));
    QCOMPARE(fetch("HEAD", m_server->url(QStringLiteral("/one.7z"))).status, 404);
}

// The served folder is "served"; beside it lie "secret.txt" and a sibling
// folder "served-secret" whose name begins with the served folder's.
void TestTestServer::directoryEscapesAreRefused_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::newRow("dot dot") << QByteArray("/cdn/../secret.txt");
    // "%2e%2e" decodes to "..", so the refusal must hold after decoding as well.
    QTest::newRow("encoded dot dot") << QByteArray("/cdn/%2e%2e/secret.txt");
    // "served-secret" begins with "served", so a plain prefix comparison of paths would take it
    // for a folder inside.
    QTest::newRow("encoded dot dot into the sibling") << QByteArray("/cdn/%2e%2e/served-secret/file.txt");
    QTest::newRow("encoded slash") << QByteArray("/cdn/..%2fsecret.txt");
    QTest::newRow("symlink out") << QByteArray("/cdn/link.txt");
    QTest::newRow("symlink into the sibling") << QByteArray("/cdn/sibling.txt");
    QTest::newRow("symlinked folder into the sibling") << QByteArray("/cdn/siblingdir/file.txt");
    // The served folder itself, with no file named, is refused too.
    QTest::newRow("the folder itself") << QByteArray("/cdn/");
}

void TestTestServer::directoryEscapesAreRefused()
{
    QFETCH(QByteArray, target);
    QTemporaryDir outside;
    QVERIFY(outside.isValid());
    const QDir root(outside.path());
    // Builds the layout described above the data function, inside a fresh temporary folder.
    QVERIFY(root.mkdir(QStringLiteral("served")) && root.mkdir(QStringLiteral("served-secret")));
    for (const QString &name : {QStringLiteral("secret.txt"), QStringLiteral("served-secret/file.txt")}) {
        QFile secret(root.filePath(name));
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.write("top secret");
    }
    QFile inside(root.filePath(QStringLiteral("served/inside.txt")));
    QVERIFY(inside.open(QIODevice::WriteOnly));
    inside.write("public");
    inside.close();
    // An absolute link from inside the served folder to the secret beside it.
    QVERIFY(QFile::link(root.filePath(QStringLiteral("secret.txt")), root.filePath(QStringLiteral("served/link.txt"))));
    // Relative links, as a careless upload would leave them.
    QVERIFY(
        QFile::link(QStringLiteral("../served-secret/file.txt"), root.filePath(QStringLiteral("served/sibling.txt"))));
    QVERIFY(QFile::link(QStringLiteral("../served-secret"), root.filePath(QStringLiteral("served/siblingdir"))));
    m_server->serveDirectory(QStringLiteral("/cdn"), root.filePath(QStringLiteral("served")));

    const QByteArray response = rawRequest(getRequest(target));
    // On failure the raw response is printed.
    QVERIFY2(response.startsWith("HTTP/1.1 404"), response.constData());
    // Not even an error page may carry the secret's content.
    QVERIFY(!response.contains("top secret"));
    // What is inside is still served.
    QCOMPARE(parseRaw(rawRequest(getRequest("/cdn/inside.txt"))).body, QByteArray("public"));
}

QTEST_GUILESS_MAIN(TestTestServer)
// Zeros announced with their length: a plain body of exactly that many zeros,
// or one valid gzip stream (its CRC and length checked by zlib) of them.
void TestTestServer::generatedWithLength_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("gzip");
    QTest::newRow("plain, 3 MiB and a bit") << qint64(3 * 1024 * 1024 + 7) << false;
    QTest::newRow("gzip, 1 MiB") << qint64(1024 * 1024) << true;
    QTest::newRow("gzip, 5 MiB and a bit") << qint64(5 * 1024 * 1024 + 123) << true;
    // Only the compressed form travels; the 1 GiB of zeros exists only after inflating.
    QTest::newRow("gzip, 1 GiB") << qint64(1024LL * 1024 * 1024) << true;
}

void TestTestServer::generatedWithLength()
{
    QFETCH(qint64, size);
    QFETCH(bool, gzip);
    m_server->serveGeneratedWithLength(QStringLiteral("/zeros"), size, gzip);
    const RawAnswer answer = parseRaw(rawRequest(getRequest("/zeros")));
    // The announced length must equal the bytes that actually arrived before the close.
    QCOMPARE(answer.headers.value("content-length"), QByteArray::number(answer.body.size()));
    QVERIFY(!answer.headers.contains("transfer-encoding"));
    QCOMPARE(answer.headers.value("content-encoding"), gzip ? QByteArray("gzip") : QByteArray());
    if (!gzip) {
        QCOMPARE(qint64(answer.body.size()), size);
        QCOMPARE(answer.body.count('\0'), answer.body.size());
        return;
    }
    // Zeros compress far more than 500 to 1: for 1 GiB the limit is 2147483 bytes + 64 KiB.
    QVERIFY2(answer.body.size() < size / 500 + 64 * 1024, qPrintable(QString::number(answer.body.size())));
    QByteArray compressed = answer.body;
    z_stream stream = {};
    // 15 + 16 window bits make zlib expect a gzip wrapper and check its CRC and length trailer.
    QCOMPARE(inflateInit2(&stream, 15 + 16), Z_OK);
    // inflate() takes a non-const input pointer, so the test works on its own copy of the body.
    stream.next_in = reinterpret_cast<Bytef *>(compressed.data());
    stream.avail_in = static_cast<uInt>(compressed.size());
    // A 1 MiB output buffer reused every round. It is filled with 'x' so that only bytes inflate()
    // writes can be zeros.
    QByteArray out(1024 * 1024, 'x');
    qint64 inflated = 0;
    bool allZeros = true;
    int result = Z_OK;
    // Z_OK means more to do. Z_STREAM_END, Z_BUF_ERROR or an error ends the loop.
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef *>(out.data());
        stream.avail_out = static_cast<uInt>(out.size());
        result = inflate(&stream, Z_NO_FLUSH);
        // The bytes written this round: the buffer size less what is left free.
        const int produced = out.size() - static_cast<int>(stream.avail_out);
        allZeros = allZeros && out.left(produced).count('\0') == produced;
        inflated += produced;
    }
    inflateEnd(&stream);
    // The stream reached its end, with its trailer checked, rather than stopping on an error or
    // running out of input.
    QCOMPARE(result, Z_STREAM_END);
    // Nothing follows the gzip stream in the body.
    QCOMPARE(stream.avail_in, 0u);
    // The inflated total equals the size the server was asked to generate.
    QCOMPARE(inflated, size);
    QVERIFY(allZeros);
}

#include "tst_testserver.moc"
