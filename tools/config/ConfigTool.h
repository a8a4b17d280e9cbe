#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// orvane-config: turns plain JSON into the text of "configure.dll" and back,
// for the publisher's installer and for testers.
class ConfigTool
{
public:
    // Runs one command line (without the program name). Output goes to
    // m_output (what stdout receives), messages to m_errors. Returns the exit code.
    int run(const QStringList &arguments);

    QByteArray output() const { return m_output; }
    QString errors() const { return m_errors; }
    void setStandardInput(const QByteArray &input)
    {
        m_stdin = input;
        m_haveStdin = true;
    }

    static QString usage();

private:
    int encrypt(const QStringList &arguments);
    int decrypt(const QStringList &arguments);
    bool readInput(const QString &path, QByteArray *bytes);
    bool writeOutput(const QString &path, const QByteArray &bytes);
    int fail(const QString &message);

    QByteArray m_output;
    QString m_errors;
    QByteArray m_stdin;
    bool m_haveStdin = false;
};
