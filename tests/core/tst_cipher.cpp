// The configuration cipher checked against an independent implementation:
// the openssl command line with the same key and IV given as hex.
#include "config/AesCipher.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using Orvane::AesCipher;

namespace {

// openssl's -K and -iv options take hex, so the key and IV texts are hex-encoded here.
QByteArray keyHex()
{
    return QByteArray(AesCipher::kKeyText).toHex();
}
QByteArray ivHex()
{
    return QByteArray(AesCipher::kIvText).toHex();
}

// The input is written and the write channel closed, so the program sees end of input. Its
// standard output is returned, and the exit code and standard error only when their pointers are
// given. If the program does not start, the result is a marker text that matches no expected
// output, so the comparison fails visibly.
QByteArray runProcess(const QString &program, const QStringList &args, const QByteArray &input, int *exitCode = nullptr,
                      QByteArray *errors = nullptr)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted())
        return QByteArray("<did not start>");
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(30000);
    if (exitCode)
        *exitCode = p.exitCode();
    if (errors)
        *errors = p.readAllStandardError();
    return p.readAllStandardOutput();
}

QByteArray opensslEncrypt(const QByteArray &plain)
{
    return runProcess("openssl", {"enc", "-aes-256-cbc", "-K", keyHex(), "-iv", ivHex()}, plain).toHex().toUpper();
}

// The hex text is turned back into bytes first, because openssl reads binary cipher text.
QByteArray opensslDecrypt(const QByteArray &hex)
{
    return runProcess("openssl", {"enc", "-d", "-aes-256-cbc", "-K", keyHex(), "-iv", ivHex()},
                      QByteArray::fromHex(hex));
}

QString configTool()
{
    // ORVANE_BIN_DIR is a string macro, joined with the tool name at compile time.
    return QStringLiteral(ORVANE_BIN_DIR "/orvane-config");
}

// The message handler is a plain function with no context, so the captured messages go into this
// global.
QStringList g_debugLines;
void captureDebug(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_debugLines << message;
}

} // namespace

class TestCipher : public QObject
{
    Q_OBJECT
private slots:
    void matchesOpenssl_data()
    {
        QTest::addColumn<QString>("plain");
        QTest::addColumn<int>("hexLength");
        // The lengths follow from 16-byte blocks with padding. Empty input pads to one block,
        // giving 32 hex characters. 16 bytes gain a full padding block and give 64. 15 bytes pad
        // to one block and give 32. The -1 skips the length check.
        QTest::newRow("empty") << QString() << 32;
        QTest::newRow("16 bytes") << QString("0123456789abcdef") << 64;
        QTest::newRow("15 bytes") << QString("0123456789abcde") << 32;
        // The CJK characters check that the text is encrypted as UTF-8, the same bytes openssl
        // receives from toUtf8().
        QTest::newRow("json with CJK") << QString::fromUtf8("{\n    \"pf\": \"3\",\n    \"名\": \"启动器\"\n}\n") << -1;
    }
    void matchesOpenssl()
    {
        QFETCH(QString, plain);
        QFETCH(int, hexLength);
        const QString ours = AesCipher::encrypt(plain);
        if (hexLength >= 0)
            QCOMPARE(ours.size(), hexLength);
        // Each direction is checked against openssl: our cipher text decrypts there, and openssl's
        // cipher text decrypts here.
        QCOMPARE(ours.toLatin1(), opensslEncrypt(plain.toUtf8()));
        QCOMPARE(QString::fromUtf8(opensslDecrypt(ours.toLatin1())), plain);
        QCOMPARE(AesCipher::decrypt(QString::fromLatin1(opensslEncrypt(plain.toUtf8()))), plain);
        QVERIFY(ours.contains(QRegularExpression("^[0-9A-F]*$")));
    }

    void lowerCaseHexDecrypts()
    {
        const QString plain = "{\"channel_id\": \"7\"}";
        // decrypt accepts lower-case hex as well as the upper-case form encrypt produces.
        QCOMPARE(AesCipher::decrypt(AesCipher::encrypt(plain).toLower()), plain);
    }

    void invalidCipherTextIsRejected_data()
    {
        QTest::addColumn<QString>("input");
        // 30 hex characters are 15 bytes, not a whole 16-byte block.
        QTest::newRow("not a block multiple") << AesCipher::encrypt("abc").left(30);
        QTest::newRow("empty") << QString();
        QTest::newRow("plain json") << QString("{\"pf\": \"1\"}");
        // 32 hex characters make one whole block, so this row is rejected only after decryption.
        QTest::newRow("wrong padding") << QString(32, QChar('A'));
    }
    void invalidCipherTextIsRejected()
    {
        QFETCH(QString, input);
        g_debugLines.clear();
        // The capturing handler is in place only around the call, and the previous one is put back
        // so QTest's own output is not affected.
        const QtMessageHandler previous = qInstallMessageHandler(captureDebug);
        const QString result = AesCipher::decrypt(input);
        qInstallMessageHandler(previous);
        QVERIFY(result.isEmpty());
        // Each rejected input must produce exactly one message, and that message must start with
        // "error:".
        QCOMPARE(g_debugLines.size(), 1);
        QVERIFY2(g_debugLines.first().startsWith("error:"), qPrintable(g_debugLines.first()));
    }

    void textIsCutAtFirstNul()
    {
        QString plain = "abc";
        plain.append(QChar(0)).append("def");
        // Decryption keeps the text only up to the first NUL character, so "def" is dropped.
        QCOMPARE(AesCipher::decrypt(AesCipher::encrypt(plain)), QString("abc"));
    }

    // The tool and openssl read each other's output.
    void configToolInteroperatesWithOpenssl()
    {
        // Results are compared as JSON documents rather than as bytes, so formatting differences
        // do not matter.
        const QByteArray json = "{\"channel_id\":\"7\",\"packageVersion\":5,\"pf\":\"3\"}";
        int code = -1;
        const QByteArray fileText = runProcess(configTool(), {"encrypt"}, json, &code);
        QCOMPARE(code, 0);
        const QJsonDocument viaOpenssl = QJsonDocument::fromJson(opensslDecrypt(fileText));
        QCOMPARE(viaOpenssl, QJsonDocument::fromJson(json));

        const QByteArray fromOpenssl = opensslEncrypt(json);
        // "-" as the input name makes the tool read standard input.
        const QByteArray decrypted = runProcess(configTool(), {"decrypt", "-"}, fromOpenssl, &code);
        QCOMPARE(code, 0);
        QCOMPARE(QJsonDocument::fromJson(decrypted), QJsonDocument::fromJson(json));
    }

    void configToolRefusesBadInputWithoutWriting_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("encrypt non-json") << QStringList{"encrypt", "-"} << QByteArray("pf=3");
        QTest::newRow("encrypt json array") << QStringList{"encrypt", "-"} << QByteArray("[1,2]");
        QTest::newRow("decrypt plain json") << QStringList{"decrypt", "-"} << QByteArray("{\"pf\":\"3\"}");
        // openssl encrypts this text correctly, so decryption succeeds and only the JSON check can
        // refuse it.
        QTest::newRow("decrypt non-json plaintext") << QStringList{"decrypt", "-"} << opensslEncrypt("not json at all");
        QTest::newRow("missing input file") << QStringList{"decrypt", "/nonexistent/configure.dll"} << QByteArray();
    }
    void configToolRefusesBadInputWithoutWriting()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, input);
        QTemporaryDir dir;
        const QString target = dir.filePath("configure.dll");
        // The target already holds known content. After a refused run it must be unchanged.
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("previous content");
        old.close();

        int code = 0;
        QByteArray errors;
        // Every row writes through "-o" to the prepared target.
        runProcess(configTool(), args + QStringList{"-o", target}, input, &code, &errors);
        // A refusal must give exit code 1 and an error message prefixed with the tool's name.
        QCOMPARE(code, 1);
        QVERIFY2(errors.startsWith("orvane-config: "), errors.constData());
        QVERIFY(QFile(target).open(QIODevice::ReadOnly));
        QFile check(target);
        check.open(QIODevice::ReadOnly);
        QCOMPARE(check.readAll(), QByteArray("previous content"));
        // Exactly one file remains in the folder, so no temporary or partial output was left
        // behind.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestCipher)
#include "tst_cipher.moc"
