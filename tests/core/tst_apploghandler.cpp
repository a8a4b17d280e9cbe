// The application log: exact line format, one file per message open/close
// (so a deleted file comes back), whole lines from concurrent threads.
#include "reporting/AppLogHandler.h"

#include <QFile>
#include <QThread>
#include <QtTest>

// The category's name is "net", and that is the text the handler test expects right after the
// level in a written line.
Q_LOGGING_CATEGORY(lcNet, "net")

class TestAppLogHandler : public QObject
{
    Q_OBJECT
    QString m_path;

    // Returns an empty list when the file cannot be opened, for example when no message has been
    // logged yet. Empty pieces are dropped, so the final newline adds no entry.
    QStringList readLines() const
    {
        QFile f(m_path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }

private slots:
    void init()
    {
        // Each test starts without a log file, so the line counts it checks cover only its own
        // messages.
        m_path = Orvane::appLogFilePath();
        QFile::remove(m_path);
    }
    void cleanup()
    {
        // Passing nullptr puts Qt's default handler back, so messages from later tests do not go
        // into the file.
        qInstallMessageHandler(nullptr);
        QFile::remove(m_path);
    }

    void fileSitsBesideExecutable()
    {
        QCOMPARE(m_path, QCoreApplication::applicationDirPath() + "/OrvaneLauncher.log");
    }

    void lineFormat_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("expected");
        // For the "default" category the category text is left empty, which is why these rows have
        // two spaces between the level and the message.
        QTest::newRow("debug default") << int(QtDebugMsg) << "default"
                                       << "[26-12-08 10:35:17.123][Debug]  abc";
        QTest::newRow("warning net") << int(QtWarningMsg) << "net"
                                     << "[26-12-08 10:35:17.123][Warning] net abc";
        QTest::newRow("critical") << int(QtCriticalMsg) << "default"
                                  << "[26-12-08 10:35:17.123][Critical]  abc";
        QTest::newRow("fatal") << int(QtFatalMsg) << "x"
                               << "[26-12-08 10:35:17.123][Fatal] x abc";
        QTest::newRow("info") << int(QtInfoMsg) << "default"
                              << "[26-12-08 10:35:17.123][Info]  abc";
        // 17 is not one of the QtMsgType values, and for it the formatter returns an empty string.
        QTest::newRow("unknown type") << 17 << "default"
                                      << "";
    }
    void lineFormat()
    {
        QFETCH(int, type);
        QFETCH(QString, category);
        QFETCH(QString, expected);
        // The timestamp is passed in as text, so the expected line is the same on every run.
        QCOMPARE(Orvane::formatAppLogLine(QtMsgType(type), category, "abc", "26-12-08 10:35:17.123"), expected);
    }

    void handlerWritesOnlyAfterInstallAndRecreatesFile()
    {
        // Before the handler is installed, this message goes to Qt's default handler and must not
        // create the file.
        qDebug() << "before install";
        QVERIFY(!QFile::exists(m_path));
        qInstallMessageHandler(Orvane::appLogHandler);
        qCWarning(lcNet) << "text";
        QStringList lines = readLines();
        QCOMPARE(lines.size(), 1);
        QVERIFY2(QRegularExpression(R"(^\[\d\d-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\]\[Warning\] net text$)")
                     .match(lines.first())
                     .hasMatch(),
                 qPrintable(lines.first()));

        // The file is deleted while the handler is installed. The next message must create it
        // again, which only works if the handler opens the file for each message.
        QVERIFY(QFile::remove(m_path));
        qDebug("%s", "again");
        lines = readLines();
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().endsWith("][Debug]  again"));
    }

    void concurrentThreadsWriteWholeLines()
    {
        qInstallMessageHandler(Orvane::appLogHandler);
        const int perThread = 300;
        // The 200-character payload makes each line long, so a line torn by the other thread would
        // show up.
        const QString payload(200, QChar('x'));
        auto writer = [&](const QString &tag) {
            for (int i = 0; i < perThread; ++i)
                qDebug().noquote() << tag + payload + QString::number(i);
        };
        QThread *a = QThread::create(writer, QStringLiteral("A"));
        QThread *b = QThread::create(writer, QStringLiteral("B"));
        a->start();
        b->start();
        // Both threads must have finished before they are deleted.
        a->wait();
        b->wait();
        delete a;
        delete b;
        const QStringList lines = readLines();
        // Exactly 2 × 300 = 600 lines must be present, so no line was lost or merged with another.
        QCOMPARE(lines.size(), 2 * perThread);
        // The pattern is anchored at both ends, so any mix of two messages in one line fails to
        // match.
        const QRegularExpression whole(R"(^\[[^\]]+\]\[Debug\]  [AB]x{200}\d+$)");
        for (const QString &line : lines)
            QVERIFY2(whole.match(line).hasMatch(), qPrintable(line));
    }
};

QTEST_GUILESS_MAIN(TestAppLogHandler)
#include "tst_apploghandler.moc"
