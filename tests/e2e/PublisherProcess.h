#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

// The local publisher service as a player's launcher meets it: the real
// "orvane-publisher" program, publishing into its own content folder and
// serving it on a free loopback port, with fault switches changed while it
// runs (through its control address, as a person would with curl).
class PublisherProcess
{
public:
    explicit PublisherProcess(const QString &contentDir);
    ~PublisherProcess();

    // "orvane-publisher build --content DIR <args>": the first call publishes
    // game version 1, each further call the next version, also while serving.
    bool publish(const QStringList &buildArgs = {});
    bool start(const QStringList &serveArgs = {});
    void stop();

    QString url() const { return m_url; }
    QString contentDir() const { return m_contentDir; }
    // Output of the last failed step, for a test's failure message.
    QString lastError() const { return m_error; }
    // What the service printed so far (its log of faults, reports, errors).
    QString serviceOutput();

    // A publisher that accepts connections and never answers: the service
    // is frozen (the system still accepts on its port), then thawed.
    bool setSilent(bool silent);

    bool addFault(const QString &fault);
    bool clearFaults();

    // The published MD5/size/path list of one game version.
    QString fileListPath(int gameVersion) const;
    // Every report the logging service accepted so far (one JSON object per line).
    QList<QJsonObject> reports() const;

private:
    bool control(const QStringList &curlArguments);

    QString m_contentDir;
    QString m_url;
    QString m_error;
    QProcess m_service;
    QByteArray m_output;
};
