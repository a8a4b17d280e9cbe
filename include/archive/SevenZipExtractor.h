#pragma once

#include "archive/SevenZipProgressParser.h"

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QStringList>

namespace Orvane {

// One run of the archiver as a child process: arguments as a list, standard
// input closed (an encrypted archive makes 7-Zip give up instead of waiting for
// a password), progress parsed from standard output, the error text collected
// from standard error. Exactly one of finished() or failed() ends a started run.
class SevenZipExtractor : public QObject
{
    Q_OBJECT
public:
    // Standard error kept for the failure text; the archiver writes little there.
    static constexpr int MaxErrorTextBytes = 64 * 1024;

    explicit SevenZipExtractor(QObject *parent = nullptr);
    ~SevenZipExtractor() override;

    // Starts a run. Returns false, emitting nothing, when `program` is not an
    // existing file: a launcher without its archiver must fail at once, and
    // the caller decides how to report it (errorString() says what is missing).
    // A run still going is killed first.
    bool start(const QString &program, const QStringList &arguments);
    bool isRunning() const;
    // Kills a running archiver; neither finished() nor failed() follows.
    void cancel();

    QString program() const;
    QStringList arguments() const;
    // The process's own error text of the last run (Qt's wording).
    QString errorString() const;
    // What the archiver wrote to standard error in the last run.
    QString standardError() const;

signals:
    void progress(int percent);
    void finished();
    // exitCode is -1 when the archiver crashed or could not be started;
    // errorText is its standard error, or the process error when that is empty.
    void failed(int exitCode, const QString &errorText);

private:
    void onReadyReadOutput();
    void onReadyReadError();
    void onFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void onErrorOccurred(QProcess::ProcessError error);
    QString failureText() const;
    void dropProcess();

    QPointer<QProcess> m_process;
    QString m_program;
    QStringList m_arguments;
    QString m_errorString;
    QByteArray m_standardError;
    SevenZipProgressParser m_parser;
};

} // namespace Orvane
