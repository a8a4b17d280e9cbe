#pragma once

#include <QString>
#include <QStringList>

namespace OrvanePublisher {

// The 7-Zip command line, run as a child process with an argument list (paths
// with blanks need no quoting) and a closed standard input (an archive that
// asks for a password fails instead of waiting forever).
class Archiver
{
public:
    // program: a path or command name; empty = "7zz", else "7z" from PATH.
    explicit Archiver(const QString &program = QString());

    bool isAvailable() const { return !m_program.isEmpty(); }
    QString program() const { return m_program; }

    // "a -t7z -mx=1 [-m0=<method>] [-v<bytes>b] archive entries..." run inside
    // workDir, so the entries are stored with paths relative to it. An empty
    // method keeps 7-Zip's own choice.
    bool pack(const QString &archive, const QString &workDir, const QStringList &entries, qint64 volumeBytes,
              QString *error, const QString &method = QString()) const;
    // "x archive -o<dir> -y", as the launcher and the updater unpack.
    bool unpack(const QString &archive, const QString &outDir, QString *error) const;

    static QString findDefault();

private:
    bool run(const QStringList &arguments, const QString &workDir, QString *error) const;

    QString m_program;
};

} // namespace OrvanePublisher
