/*
 * Declares the command-line front end. One QCommandLineParser, filled by the constructor, is
 * shared by all the private command and helper methods, and run() must parse before any of them
 * reads an option. Command methods return exit codes, while helpers return bool and print their
 * own errors.
 */
#pragma once

#include "ContentBuilder.h"
#include "LauncherInstaller.h"
#include "PublisherService.h"

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

namespace OrvanePublisher {

// The command line of orvane-publisher: "build", "serve", "install", "help".
class PublisherCli
{
public:
    PublisherCli();

    // arguments as QCoreApplication::arguments(); "serve" runs the event loop.
    int run(const QStringList &arguments);

    static QString helpText();

private:
    void addOptions();
    int build();
    int serve();
    int install();
    bool buildContent(bool fresh);
    bool fillBuildOptions(BuildOptions *options);
    bool fillServiceOptions(ServiceOptions *options);
    bool addFaults(FaultSwitches *faults);
    void printServiceStatus(const PublisherService &service);
    bool writeReadyFile(const QString &url);
    bool readNumber(const QString &option, qint64 minimum, qint64 *value);
    QString contentDir() const;
    int usageError(const QString &message);

    QCommandLineParser m_parser;
};

} // namespace OrvanePublisher
