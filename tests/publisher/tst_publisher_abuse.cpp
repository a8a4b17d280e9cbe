// The publisher service as hostile or broken clients meet it: slow clients
// that hold connections open, bodies far too large to buffer, and a full disk
// under the report file. Raw sockets play the clients, so that nothing between
// the test and the service tidies up what they send.
#include "../support/TmpfsMount.h"
#include "ContentLayout.h"
#include "PublisherFixture.h"
#include "platform/Utils.h"
#include "reportprotocol/SignedQuery.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

using namespace OrvanePublisher;

namespace {

// A client on a plain TCP socket that sends exactly what it is told.
class RawClient
{
public:
    explicit RawClient(quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    }
    ~RawClient()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    bool isConnected() const { return m_connected; }

    // False once the service no longer takes bytes.
    bool send(const QByteArray &bytes)
    {
        qint64 done = 0;
        while (done < bytes.size()) {
            const ssize_t sent = ::send(m_fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            done += sent;
        }
        return true;
    }

    // Reads what has arrived, waiting up to waitMs for the first byte; false
    // once the service closed the connection.
    bool receive(int waitMs)
    {
        pollfd entry{m_fd, POLLIN, 0};
        if (::poll(&entry, 1, waitMs) <= 0)
            return true;
        char buffer[16 * 1024];
        const ssize_t received = ::recv(m_fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (received <= 0)
            return false;
        m_received.append(buffer, int(received));
        return true;
    }

    bool hasAnswer() const { return m_received.contains("\r\n\r\n"); }
    QByteArray received() const { return m_received; }

    // Sends `body` again and again behind `head` until the service answers,
    // refuses more bytes or `limit` bytes of body went out. Returns the body
    // bytes sent.
    qint64 pushBody(const QByteArray &head, const QByteArray &piece, qint64 limit)
    {
        if (!send(head))
            return 0;
        qint64 sent = 0;
        while (sent < limit && !hasAnswer()) {
            pollfd entry{m_fd, POLLIN | POLLOUT, 0};
            if (::poll(&entry, 1, 5000) <= 0)
                break;
            if (entry.revents & POLLIN) {
                if (!receive(0))
                    break;
                continue;
            }
            if (!send(piece))
                break;
            sent += piece.size();
        }
        return sent;
    }

    // Waits until the service closes the connection; false if it still holds
    // it after waitMs.
    bool waitForClose(int waitMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < waitMs) {
            if (!receive(200))
                return true;
        }
        return false;
    }

private:
    int m_fd = -1;
    bool m_connected = false;
    QByteArray m_received;
};

qint64 statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// The peak resident size starts again from the current one.
bool resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

QStringList invalidLines(const QByteArray &file)
{
    QStringList invalid;
    const QList<QByteArray> lines = file.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const bool last = i == lines.size() - 1;
        if ((last && !lines[i].isEmpty()) || (!last && !QJsonDocument::fromJson(lines[i]).isObject()))
            invalid << QStringLiteral("line %1: %2").arg(i + 1).arg(QString::fromUtf8(lines[i].left(80)));
    }
    return invalid;
}

} // namespace

class TestPublisherAbuse : public QObject
{
    Q_OBJECT
private:
    PublisherFixture m_fixture;

    bool restartService(int requestTimeoutSeconds, const QString &reportsFile = QString())
    {
        m_fixture.stopService();
        return m_fixture.startService([&](ServiceOptions &options) {
            options.requestTimeoutSeconds = requestTimeoutSeconds;
            options.reportsFile = reportsFile;
        });
    }

    quint16 port() { return m_fixture.service()->port(); }

    QUrl reportUrl(const QString &padding = QString())
    {
        return Orvane::SignedQuery::signedUrl(QUrl(m_fixture.url(ContentLayout::stepLogPath())),
                                              {{"step", "1"}, {"uuid", "u"}, {"error_content", padding}});
    }

    QString firstVolume() { return ContentLayout::gameCdnUrlPath() + "v1/Veyrun.7z.001"; }

private slots:
    void initTestCase() { QVERIFY2(m_fixture.buildContent(), qPrintable(m_fixture.lastError())); }

    // Far more slow clients than a fixed pool of workers has, each sending
    // its request header one byte a second: configuration, reports and the
    // CDN keep answering at once.
    void slowClientsLeaveTheServiceAnswering()
    {
        QVERIFY(restartService(60));
        const QByteArray header = "GET " + firstVolume().toUtf8() +
                                  " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                  "User-Agent: a very slow client\r\nX-Padding: " +
                                  QByteArray(200, 'p') + "\r\n\r\n";
        std::vector<std::unique_ptr<RawClient>> slow;
        for (int i = 0; i < 60; ++i) {
            slow.push_back(std::make_unique<RawClient>(port()));
            QVERIFY(slow.back()->isConnected());
        }
        int sent = 0;
        const auto sendNextByte = [&] {
            for (const auto &client : slow)
                client->send(header.mid(sent, 1));
            ++sent;
        };
        sendNextByte();
        QTimer trickle;
        QObject::connect(&trickle, &QTimer::timeout, sendNextByte);
        trickle.start(1000);
        QTest::qWait(2500);

        const QList<QUrl> probes{m_fixture.signedConfigUrl(), reportUrl(),
                                 QUrl(m_fixture.url(ContentLayout::packageJsonUrlPath())),
                                 QUrl(m_fixture.url(firstVolume()))};
        for (const QUrl &probe : probes) {
            QElapsedTimer timer;
            timer.start();
            const HttpAnswer answer = m_fixture.fetch(probe);
            QVERIFY2(answer.status == 200, qPrintable(probe.path()));
            // Liveness, not speed: without a worker of its own the probe
            // waits for the slow clients, which take minutes.
            QVERIFY2(timer.elapsed() < 3000,
                     qPrintable(QStringLiteral("%1 answered after %2 ms").arg(probe.path()).arg(timer.elapsed())));
        }
        // The slow clients were still connected and unanswered all along.
        QVERIFY(sent < header.size());
        for (const auto &client : slow) {
            QVERIFY(client->receive(0));
            QVERIFY(!client->hasAnswer());
        }
    }

    void slowRequestIsCutAtItsDeadline_data()
    {
        QTest::addColumn<QByteArray>("complete");
        QTest::addColumn<QByteArray>("trickled");
        const QByteArray report = "POST " + ContentLayout::stepLogPath().toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        QTest::newRow("header") << QByteArray() << report + "X-Padding: " + QByteArray(400, 'p') + "\r\n\r\n";
        QTest::newRow("body") << report + "Content-Length: 400\r\n\r\n" << QByteArray(400, 'b');
    }

    void slowRequestIsCutAtItsDeadline()
    {
        QFETCH(QByteArray, complete);
        QFETCH(QByteArray, trickled);
        QVERIFY(restartService(2));
        RawClient client(port());
        QVERIFY(client.isConnected());
        QVERIFY(client.send(complete));
        // Five bytes a second: the whole request would take over a minute.
        QElapsedTimer timer;
        timer.start();
        bool closed = false;
        for (int i = 0; i < trickled.size() && !closed && timer.elapsed() < 20000; ++i) {
            closed = !client.send(trickled.mid(i, 1)) || !client.receive(200);
        }
        QVERIFY2(closed || client.waitForClose(5000), "the service still waits for the slow request");
        QVERIFY2(!client.received().contains(" 200 "), client.received().constData());
        // The service itself is unharmed.
        QCOMPARE(m_fixture.fetch(m_fixture.signedConfigUrl()).status, 200);
    }

    void oversizedBodyIsRefusedUnread_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("chunked");
        const QByteArray request = "POST " + reportUrl().toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) +
                                   " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        QTest::newRow("announced 1.5 GB") << request + "Content-Length: 1610612736\r\n\r\n" << false;
        QTest::newRow("chunked without end") << request + "Transfer-Encoding: chunked\r\n\r\n" << true;
        QTest::newRow("control, announced") << QByteArray("POST /_publisher/faults HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                          "Content-Length: 1610612736\r\n\r\n")
                                            << false;
    }

    void oversizedBodyIsRefusedUnread()
    {
        QFETCH(QByteArray, head);
        QFETCH(bool, chunked);
        QVERIFY(restartService(30));
        const QByteArray zeros(1024 * 1024, '\0');
        const QByteArray piece = chunked ? "100000\r\n" + zeros + "\r\n" : zeros;
        const qint64 rssBefore = statusKiB("VmRSS:");
        QVERIFY(resetPeakMemory());

        RawClient client(port());
        QVERIFY(client.isConnected());
        const qint64 offered = 256LL * 1024 * 1024;
        const qint64 sent = client.pushBody(head, piece, offered);
        client.waitForClose(10000);
        const qint64 growthKiB = statusKiB("VmHWM:") - rssBefore;

        QVERIFY2(client.received().startsWith("HTTP/1.1 413"), client.received().left(200).constData());
        QVERIFY2(sent < offered, "the service read the whole oversized body");
        QVERIFY2(growthKiB < 48 * 1024, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(growthKiB)));
        QCOMPARE(m_fixture.fetch(reportUrl()).status, 200);
    }

    // The disk under the report file fills up: a report that cannot be stored
    // whole is answered with an error, never "success", and the file stays one
    // valid JSON line per stored report, also when the disk took half a line.
    void fullDiskRefusesReportsAndKeepsLinesWhole()
    {
        TmpfsMount disk(QStringLiteral("1m"));
        TMPFS_MOUNT_OR_SKIP(disk);
        const QString reports = disk.filePath(QStringLiteral("reports.jsonl"));
        QVERIFY(restartService(30, reports));

        QCOMPARE(m_fixture.fetch(reportUrl(QStringLiteral("first"))).status, 200);
        const QByteArray before = PublisherFixture::fileBytes(reports);
        QCOMPARE(before.count('\n'), 1);
        QVERIFY(disk.fill());

        // Longer than the free end of the file's last block, so that the
        // disk takes part of it before it refuses the rest.
        const HttpAnswer refused = m_fixture.fetch(reportUrl(QString(5000, 'x')));
        QCOMPARE(refused.status, 500);
        QVERIFY2(!refused.body.contains("success"), refused.body.constData());
        QCOMPARE(PublisherFixture::fileBytes(reports), before);

        QVERIFY(QFile::remove(disk.filePath(QStringLiteral("filler"))));
        QCOMPARE(m_fixture.fetch(reportUrl(QStringLiteral("third"))).status, 200);
        const QByteArray after = PublisherFixture::fileBytes(reports);
        QVERIFY2(invalidLines(after).isEmpty(), qPrintable(invalidLines(after).join('\n')));
        QCOMPARE(after.count('\n'), 2);
        QVERIFY(after.startsWith(before));
        m_fixture.stopService();
    }
};

QTEST_GUILESS_MAIN(TestPublisherAbuse)
#include "tst_publisher_abuse.moc"
