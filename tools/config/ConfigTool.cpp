/*
 * Turns a JSON object into the encrypted configuration text and back for a command-line tool. run
 * dispatches on the first argument, and encrypt and decrypt share parsePaths, readInput and
 * writeOutput, passing the text through Orvane::AesCipher. Nothing is printed here: results
 * collect in m_output and messages in m_errors, for the caller to write out after run returns.
 */
#include "ConfigTool.h"

#include "config/AesCipher.h"
#include "platform/AtomicFileWriter.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

QString ConfigTool::usage()
{
    return QStringLiteral("usage: orvane-config encrypt [INPUT.json|-] [-o configure.dll]\n"
                          "       orvane-config decrypt [configure.dll|-] [-o OUTPUT.json]\n"
                          "\n"
                          "encrypt  reads a JSON object (a file, or standard input for - or no file) and writes\n"
                          "         the text of \"configure.dll\" (AES-256-CBC, upper-case hex).\n"
                          "decrypt  reads the text of \"configure.dll\" and writes the JSON it holds.\n"
                          "Without -o the result goes to standard output. With -o the file is written\n"
                          "whole or not at all. Exit code 0 on success, 1 on bad input, 2 on bad usage.\n");
}

int ConfigTool::run(const QStringList &arguments)
{
    // Asking for help is a success (0), but no arguments at all is a usage error (2); both put the
    // usage text in the output, not in m_errors.
    if (arguments.isEmpty() || arguments.first() == QLatin1String("--help") ||
        arguments.first() == QLatin1String("-h")) {
        m_output = usage().toUtf8();
        return arguments.isEmpty() ? 2 : 0;
    }
    const QString command = arguments.first();
    const QStringList rest = arguments.mid(1);
    if (command == QLatin1String("encrypt"))
        return encrypt(rest);
    if (command == QLatin1String("decrypt"))
        return decrypt(rest);
    // An unknown command's message is followed by the full usage text.
    m_errors = QStringLiteral("orvane-config: unknown command \"%1\"\n").arg(command) + usage();
    return 2;
}

namespace {

// An empty input means standard input; an empty output means m_output.
struct Paths
{
    QString input;
    QString output;
    bool ok = true;
};

// The first argument that is not -o or its value becomes the input. A second such argument clears
// ok but parsing goes on, while a trailing -o stops at once. A repeated -o keeps the last value:
// "a.json -o x -o y" gives input a.json and output y.
Paths parsePaths(const QStringList &arguments)
{
    Paths paths;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &a = arguments.at(i);
        if (a == QLatin1String("-o")) {
            if (i + 1 >= arguments.size()) {
                paths.ok = false;
                return paths;
            }
            paths.output = arguments.at(++i);
        } else if (paths.input.isEmpty()) {
            paths.input = a;
        } else {
            paths.ok = false;
        }
    }
    return paths;
}

} // namespace

int ConfigTool::encrypt(const QStringList &arguments)
{
    const Paths paths = parsePaths(arguments);
    if (!paths.ok) {
        m_errors = usage();
        return 2;
    }
    QByteArray input;
    if (!readInput(paths.input, &input))
        return 1;
    // Invalid JSON reports Qt's parse message; an array or scalar reports "not an object".
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(input, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return fail(QStringLiteral("input is not a JSON object: %1")
                        .arg(parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                          : QStringLiteral("not an object")));
    // Same indented form the launcher itself writes.
    const QString plain = QString::fromUtf8(QJsonDocument(document.object()).toJson());
    QString error;
    const QString cipher = Orvane::AesCipher::encrypt(plain, &error);
    // An empty cipher text means failure; the cipher fills in the reason.
    if (cipher.isEmpty())
        return fail(QStringLiteral("encryption failed: %1").arg(error));
    return writeOutput(paths.output, cipher.toUtf8()) ? 0 : 1;
}

int ConfigTool::decrypt(const QStringList &arguments)
{
    const Paths paths = parsePaths(arguments);
    if (!paths.ok) {
        m_errors = usage();
        return 2;
    }
    QByteArray input;
    if (!readInput(paths.input, &input))
        return 1;
    QString error;
    // Trimming removes surrounding white space, such as a trailing newline, before decryption.
    const QString plain = Orvane::AesCipher::decrypt(QString::fromUtf8(input.trimmed()), &error);
    if (plain.isEmpty())
        return fail(
            QStringLiteral("cannot decrypt the input (not a configuration file of this launcher): %1").arg(error));
    // The text is only checked to be a JSON object; it is written as decrypted, not reformatted.
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(plain.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return fail(QStringLiteral("the decrypted text is not a JSON object"));
    QByteArray json = plain.toUtf8();
    if (!json.endsWith('\n'))
        json.append('\n');
    return writeOutput(paths.output, json) ? 0 : 1;
}

bool ConfigTool::readInput(const QString &path, QByteArray *bytes)
{
    // Text given to setStandardInput takes precedence over the process's real standard input.
    if (path.isEmpty() || path == QLatin1String("-")) {
        if (m_haveStdin) {
            *bytes = m_stdin;
            return true;
        }
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly)) {
            fail(QStringLiteral("cannot read standard input"));
            return false;
        }
        *bytes = in.readAll();
        return true;
    }
    QFile file(path);
    // A read failure records a message through fail and returns false; callers turn that into exit
    // code 1.
    if (!file.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("cannot read \"%1\": %2").arg(path, file.errorString()));
        return false;
    }
    *bytes = file.readAll();
    return true;
}

bool ConfigTool::writeOutput(const QString &path, const QByteArray &bytes)
{
    if (path.isEmpty()) {
        m_output = bytes;
        return true;
    }
    // A failure never leaves a half-written configuration behind: the
    // previous file stays as it was.
    QString error;
    if (!Orvane::AtomicFileWriter::write(path, bytes, &error)) {
        fail(error);
        return false;
    }
    return true;
}

// Messages accumulate one per line with the tool's prefix; returning 1 lets callers write return
// fail(...).
int ConfigTool::fail(const QString &message)
{
    m_errors += QStringLiteral("orvane-config: ") + message + QLatin1Char('\n');
    return 1;
}
