/*
 * Runs the publisher's command-line tool under a Qt core application and exits with its result.
 */
#include "PublisherCli.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("orvane-publisher"));
    OrvanePublisher::PublisherCli cli;
    return cli.run(QCoreApplication::arguments());
}
