/*
 * Parses orvane-publisher's command line and dispatches to one of three commands. build turns the
 * options into BuildOptions and runs ContentBuilder; serve fills ServiceOptions, builds content
 * when asked or when the folder is empty, starts PublisherService, prints its status, writes the
 * optional ready file and runs the Qt event loop until it is quit; install fills InstallOptions
 * and runs LauncherInstaller. All commands read the one QCommandLineParser that the constructor
 * fills. Option errors go through usageError, which prints to stderr and gives exit code 2, while
 * a failure of the work itself gives 1.
 */
#include "PublisherCli.h"

#include "FaultSwitches.h"
#include "platform/AtomicFileWriter.h"
#include "platform/SignalQuitter.h"

#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

namespace OrvanePublisher {

namespace {

// A fresh stream per call, ended with endl, flushes each line at once, so a script reading the
// output sees each line as soon as it is printed.
void printOut(const QString &text)
{
    QTextStream(stdout) << text << Qt::endl;
}

void printErr(const QString &text)
{
    QTextStream(stderr) << text << Qt::endl;
}

// Gives the option declarations below one short form for options that take a value.
QCommandLineOption valueOption(const QString &name, const QString &description, const QString &valueName)
{
    return QCommandLineOption(name, description, valueName);
}

} // namespace

PublisherCli::PublisherCli()
{
    addOptions();
}

void PublisherCli::addOptions()
{
    // Long options may also be written with a single dash, e.g. -port is read as --port, not as
    // the letters p, o, r, t.
    m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    m_parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("build | serve | install | help"));
    // The options of every command are declared together, so a command ignores the ones it does
    // not read; e.g. --port given to build raises no error.
    const QList<QCommandLineOption> options{
        QCommandLineOption({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show the help.")),
        valueOption(QStringLiteral("content"), QStringLiteral("Content folder."), QStringLiteral("dir")),
        QCommandLineOption(QStringLiteral("fresh"), QStringLiteral("Start from scratch.")),
        QCommandLineOption(QStringLiteral("skip-game"), QStringLiteral("Publish no game version.")),
        valueOption(QStringLiteral("game-version"), QStringLiteral("Game version to publish."), QStringLiteral("n")),
        valueOption(QStringLiteral("volume-size"), QStringLiteral("Archive volume size."), QStringLiteral("bytes")),
        valueOption(QStringLiteral("game-data-size"), QStringLiteral("Size of the game's data."),
                    QStringLiteral("bytes")),
        valueOption(QStringLiteral("game-exit-code"), QStringLiteral("Exit code of the sample game."),
                    QStringLiteral("n")),
        valueOption(QStringLiteral("game-run-ms"), QStringLiteral("Run time of the sample game."),
                    QStringLiteral("ms")),
        valueOption(QStringLiteral("game-program"), QStringLiteral("Sample game program."), QStringLiteral("path")),
        valueOption(QStringLiteral("launcher-version"), QStringLiteral("Launcher version to publish."),
                    QStringLiteral("n")),
        valueOption(QStringLiteral("launcher-source"), QStringLiteral("Folder packed as the launcher."),
                    QStringLiteral("dir")),
        valueOption(QStringLiteral("archiver"), QStringLiteral("7-Zip command."), QStringLiteral("cmd")),
        valueOption(QStringLiteral("archive-method"), QStringLiteral("7-Zip method of the game archive."),
                    QStringLiteral("name")),
        valueOption(QStringLiteral("port"), QStringLiteral("Service port."), QStringLiteral("n")),
        valueOption(QStringLiteral("reports"), QStringLiteral("Report file."), QStringLiteral("file")),
        valueOption(QStringLiteral("cdn"), QStringLiteral("builtin or nginx."), QStringLiteral("server")),
        valueOption(QStringLiteral("nginx-port"), QStringLiteral("nginx port."), QStringLiteral("n")),
        valueOption(QStringLiteral("max-skew"), QStringLiteral("Allowed clock skew of signed times."),
                    QStringLiteral("s")),
        valueOption(QStringLiteral("fault"), QStringLiteral("Fault switch."), QStringLiteral("faultSwitch")),
        valueOption(QStringLiteral("ready-file"), QStringLiteral("File that receives the service URL."),
                    QStringLiteral("file")),
        QCommandLineOption(QStringLiteral("rebuild"), QStringLiteral("Build fresh content before serving.")),
        valueOption(QStringLiteral("launcher-dir"), QStringLiteral("Launcher directory to install into."),
                    QStringLiteral("dir")),
        valueOption(QStringLiteral("service-url"), QStringLiteral("Base URL of the service."), QStringLiteral("url")),
        valueOption(QStringLiteral("pf"), QStringLiteral("Platform id."), QStringLiteral("n")),
        valueOption(QStringLiteral("channel"), QStringLiteral("Channel id."), QStringLiteral("n")),
        valueOption(QStringLiteral("package-version"), QStringLiteral("Installed launcher package version."),
                    QStringLiteral("n")),
    };
    m_parser.addOptions(options);
}

int PublisherCli::run(const QStringList &arguments)
{
    // parse() is used instead of process(), so unknown options and missing values return exit code
    // 2 through usageError instead of letting the parser end the program itself.
    if (!m_parser.parse(arguments))
        return usageError(m_parser.errorText());
    const QStringList positional = m_parser.positionalArguments();
    const QString command = positional.value(0);
    // Help is checked before anything else, so it works even with a missing or unknown command.
    if (m_parser.isSet(QStringLiteral("help")) || command == QLatin1String("help")) {
        printOut(helpText());
        return 0;
    }
    if (command.isEmpty())
        return usageError(QStringLiteral("a command is needed: build, serve, install or help"));
    // Only one positional argument is accepted: the command itself.
    if (positional.size() > 1)
        return usageError(QStringLiteral("unexpected argument \"%1\"").arg(positional[1]));
    if (command == QLatin1String("build"))
        return build();
    if (command == QLatin1String("serve"))
        return serve();
    if (command == QLatin1String("install"))
        return install();
    return usageError(QStringLiteral("unknown command \"%1\"").arg(command));
}

int PublisherCli::build()
{
    // Bad numbers and a failed build both give exit code 1 here, because buildContent returns only
    // a bool; readNumber has already printed the usage message.
    return buildContent(m_parser.isSet(QStringLiteral("fresh"))) ? 0 : 1;
}

bool PublisherCli::buildContent(bool fresh)
{
    BuildOptions options;
    if (!fillBuildOptions(&options))
        return false;
    // fresh is set after the options are filled so that serve can force it on for a rebuild
    // whatever --fresh says.
    options.fresh = fresh;
    ContentBuilder builder(options);
    const bool ok = builder.build();
    for (const QString &message : builder.messages())
        printOut(message);
    if (!ok) {
        printErr(QStringLiteral("build failed: %1").arg(builder.error()));
        return false;
    }
    printOut(QStringLiteral("content ready in %1").arg(QDir(options.contentDir).absolutePath()));
    return true;
}

bool PublisherCli::fillBuildOptions(BuildOptions *options)
{
    options->contentDir = contentDir();
    qint64 exitCode = 0, runMs = 0;
    // The chain stops at the first invalid number. Versions and volume size must be at least 1,
    // the data size, exit code and run time at least 0; an absent option leaves its field as it
    // was.
    const bool ok = readNumber(QStringLiteral("game-version"), 1, &options->gameVersion) &&
                    readNumber(QStringLiteral("volume-size"), 1, &options->volumeBytes) &&
                    readNumber(QStringLiteral("game-data-size"), 0, &options->gameDataBytes) &&
                    readNumber(QStringLiteral("game-exit-code"), 0, &exitCode) &&
                    readNumber(QStringLiteral("game-run-ms"), 0, &runMs) &&
                    readNumber(QStringLiteral("launcher-version"), 1, &options->launcherVersion);
    // Exit code and run time pass through qint64 locals because readNumber writes only qint64;
    // when the option is absent the local stays 0.
    options->gameExitCode = int(exitCode);
    options->gameRunMs = int(runMs);
    options->skipGame = m_parser.isSet(QStringLiteral("skip-game"));
    options->gameProgram = m_parser.value(QStringLiteral("game-program"));
    options->launcherDir = m_parser.value(QStringLiteral("launcher-source"));
    options->archiver = m_parser.value(QStringLiteral("archiver"));
    options->archiveMethod = m_parser.value(QStringLiteral("archive-method"));
    // The string options are copied even after an invalid number; callers drop the options when
    // this returns false.
    return ok;
}

int PublisherCli::serve()
{
    ServiceOptions options;
    // A throwaway FaultSwitches checks the --fault values first, so a bad switch stops the command
    // before anything is built or bound; the same switches go into the live service once it has
    // started.
    FaultSwitches check;
    if (!fillServiceOptions(&options) || !addFaults(&check))
        return 2;
    const ContentLayout layout(options.contentDir);
    // Either --rebuild or a content folder without content triggers a build with fresh forced on.
    if ((m_parser.isSet(QStringLiteral("rebuild")) || !layout.hasContent()) && !buildContent(true))
        return 1;
    PublisherService service(options);
    QString error;
    if (!service.start(&error)) {
        printErr(QStringLiteral("cannot start the service: %1").arg(error));
        return 1;
    }
    // The result is ignored because these same switches already passed the check above.
    addFaults(service.faults());
    printServiceStatus(service);
    if (!writeReadyFile(service.baseUrl()))
        return 1;
    // exec() runs until the event loop is quit, and its return value becomes the process's exit
    // code.
    Orvane::SignalQuitter::install();
    const int code = QCoreApplication::exec();
    // The service is stopped here so that the confirmation prints after shutdown; the destructor's
    // later stop() then finds nothing left to do.
    service.stop();
    printOut(QStringLiteral("service stopped"));
    return code;
}

bool PublisherCli::fillServiceOptions(ServiceOptions *options)
{
    options->contentDir = contentDir();
    qint64 port = 0, nginxPort = 0;
    // The ports are read as qint64 first, so that values above 65535 can be refused instead of
    // wrapping around in quint16.
    if (!readNumber(QStringLiteral("port"), 0, &port) || !readNumber(QStringLiteral("nginx-port"), 0, &nginxPort) ||
        !readNumber(QStringLiteral("max-skew"), 0, &options->maxSkewSeconds))
        return false;
    if (port > 65535 || nginxPort > 65535) {
        usageError(QStringLiteral("a port is a number from 0 to 65535"));
        return false;
    }
    options->port = quint16(port);
    options->nginxPort = quint16(nginxPort);
    options->reportsFile = m_parser.value(QStringLiteral("reports"));
    const QString cdn = m_parser.value(QStringLiteral("cdn"));
    // An absent --cdn means builtin; any other word is a usage error.
    if (!cdn.isEmpty() && cdn != QLatin1String("builtin") && cdn != QLatin1String("nginx")) {
        usageError(QStringLiteral("--cdn is builtin or nginx"));
        return false;
    }
    options->nginxCdn = cdn == QLatin1String("nginx");
    return true;
}

bool PublisherCli::addFaults(FaultSwitches *faults)
{
    // values() returns every occurrence, so --fault can be repeated; the first invalid switch
    // stops the loop and is reported.
    const QStringList switches = m_parser.values(QStringLiteral("fault"));
    for (const QString &faultSwitch : switches) {
        QString error;
        if (!faults->add(faultSwitch, &error)) {
            usageError(error);
            return false;
        }
    }
    return true;
}

void PublisherCli::printServiceStatus(const PublisherService &service)
{
    const QJsonObject status = service.status();
    printOut(QStringLiteral("orvane-publisher serving on %1").arg(service.baseUrl()));
    // The keys print in this fixed order; the field width -13 left-aligns "key:" in 13 columns
    // (e.g. "config:" plus six spaces), which matches the hand-padded fault lines below.
    for (const QString &key : {QStringLiteral("config"), QStringLiteral("stepLog"), QStringLiteral("bugLog"),
                               QStringLiteral("gameCdn"), QStringLiteral("launcherCdn"), QStringLiteral("news"),
                               QStringLiteral("reports"), QStringLiteral("cdnServer")})
        printOut(QStringLiteral("  %1 %2").arg(key + QLatin1Char(':'), -13).arg(status.value(key).toString()));
    const QJsonArray faults = status.value(QStringLiteral("faults")).toArray();
    for (const QJsonValue &fault : faults)
        printOut(QStringLiteral("  fault:        %1").arg(fault.toString()));
}

bool PublisherCli::writeReadyFile(const QString &url)
{
    // Without --ready-file there is nothing to write, and that is no failure.
    const QString path = m_parser.value(QStringLiteral("ready-file"));
    if (path.isEmpty())
        return true;
    // A script polling for the file must never read half a URL.
    QString error;
    // The URL is written with a trailing newline so that line-reading tools take it whole.
    if (!Orvane::AtomicFileWriter::write(path, url.toUtf8() + '\n', &error)) {
        printErr(error);
        return false;
    }
    return true;
}

int PublisherCli::install()
{
    InstallOptions options;
    // Without --launcher-dir the install goes into the folder that holds this executable.
    options.launcherDir = m_parser.isSet(QStringLiteral("launcher-dir"))
                              ? m_parser.value(QStringLiteral("launcher-dir"))
                              : QCoreApplication::applicationDirPath();
    options.serviceUrl = m_parser.value(QStringLiteral("service-url"));
    // Unset pf, channel and package version stay empty strings, which tells LauncherInstaller to
    // keep the installed values.
    options.pf = m_parser.value(QStringLiteral("pf"));
    options.channelId = m_parser.value(QStringLiteral("channel"));
    options.packageVersion = m_parser.value(QStringLiteral("package-version"));
    options.fresh = m_parser.isSet(QStringLiteral("fresh"));
    options.archiver = m_parser.value(QStringLiteral("archiver"));
    // These numbers are only checked here (whole numbers of at least 0); the installer gets the
    // original strings, and the parsed values are thrown away.
    qint64 unused = 0;
    if (!readNumber(QStringLiteral("pf"), 0, &unused) || !readNumber(QStringLiteral("channel"), 0, &unused) ||
        !readNumber(QStringLiteral("package-version"), 0, &unused))
        return 2;
    LauncherInstaller installer(options);
    const bool ok = installer.install();
    for (const QString &message : installer.messages())
        printOut(message);
    if (!ok) {
        printErr(QStringLiteral("install failed: %1").arg(installer.error()));
        return 1;
    }
    return 0;
}

bool PublisherCli::readNumber(const QString &option, qint64 minimum, qint64 *value)
{
    // An absent option is no error and leaves *value as the caller set it.
    if (!m_parser.isSet(option))
        return true;
    bool ok = false;
    // Text that toLongLong cannot read as a whole number, such as "12a" or "1.5", fails just as a
    // value below the minimum does.
    const qint64 parsed = m_parser.value(option).toLongLong(&ok);
    if (!ok || parsed < minimum) {
        usageError(QStringLiteral("--%1 needs a whole number of at least %2").arg(option).arg(minimum));
        return false;
    }
    *value = parsed;
    return true;
}

QString PublisherCli::contentDir() const
{
    if (m_parser.isSet(QStringLiteral("content")))
        return m_parser.value(QStringLiteral("content"));
    // Beside the launcher's bin folder of a build tree: build/publisher.
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../publisher"));
}

int PublisherCli::usageError(const QString &message)
{
    // Always returns 2, so a command method can return usageError(...) directly as its exit code;
    // bool helpers ignore the value.
    printErr(QStringLiteral("orvane-publisher: %1 (see orvane-publisher --help)").arg(message));
    return 2;
}

QString PublisherCli::helpText()
{
    // The fault section is appended from FaultSwitches::help(), so the list of switches is kept in
    // that class alone.
    return QStringLiteral(
               "orvane-publisher - the local publisher service for OrvaneLauncher: configuration server,\n"
               "logging service, CDN and news page on 127.0.0.1, with sample content and fault switches.\n"
               "\n"
               "Usage:\n"
               "  orvane-publisher build   [--content DIR] [--fresh] [build options]\n"
               "  orvane-publisher serve   [--content DIR] [--port N] [--rebuild] [service options]\n"
               "  orvane-publisher install --service-url URL [--launcher-dir DIR] [install options]\n"
               "  orvane-publisher help\n"
               "\n"
               "Quick start (from the repository, after bash scripts/setup.sh):\n"
               "  build/bin/orvane-publisher serve --rebuild --port 47700 &\n"
               "  build/bin/orvane-publisher install --service-url http://127.0.0.1:47700\n"
               "  cd build/bin && ./OrvaneLauncher      (or simply: bash scripts/run.sh)\n"
               "\n"
               "build: makes the content. The first call publishes game version 1, each further call the\n"
               "next version (the update case); Package.json lists them all.\n"
               "  --content DIR           content folder (default: build/publisher beside build/bin)\n"
               "  --fresh                 wipe the content folder first (only one this tool made)\n"
               "  --game-version N        publish this game version instead of the next one\n"
               "  --skip-game             publish no game version (with --launcher-version: a launcher update)\n"
               "  --volume-size BYTES     archive volume size (default 1048576)\n"
               "  --game-data-size BYTES  size of the game's data file (default 3145728)\n"
               "  --archive-method NAME   7-Zip method of the game archive, e.g. PPMd to make unpacking slow\n"
               "                          (default: 7-Zip's, which stores the incompressible data)\n"
               "  --game-exit-code N      exit code of the sample game \"Veyrun.exe\" (default 0)\n"
               "  --game-run-ms MS        how long the sample game runs (default 0)\n"
               "  --game-program PATH     the compiled sample game (default: veyrun-sample-game beside this tool)\n"
               "  --launcher-version N    publish a launcher package of this version (default: keep, 1 at first)\n"
               "  --launcher-source DIR   folder to pack as the launcher package (default: OrvaneLauncher,\n"
               "                          SelfUpdater and 7z beside this tool)\n"
               "  --archiver CMD          7-Zip command (default: 7zz, else 7z)\n"
               "\n"
               "serve: runs the service until Ctrl+C. Builds content first when the folder has none.\n"
               "  --port N                port on 127.0.0.1 (default 0: a free port, printed at start)\n"
               "  --ready-file FILE       write the service URL to FILE once it listens\n"
               "  --rebuild               build fresh content first (takes the build options)\n"
               "  --reports FILE          report file (default: <content>/logs/reports.jsonl)\n"
               "  --cdn builtin|nginx     serve the CDN folder with nginx from Debian instead\n"
               "  --nginx-port N          nginx's port (default: a free port)\n"
               "  --max-skew S            also refuse signed times more than S seconds from now\n"
               "  --fault FAULT            switch on a fault (repeatable), see below\n"
               "\n"
               "install: writes configure.dll into a launcher directory (through the launcher's cipher) with\n"
               "\"pf\", \"channel_id\", \"packageVersion\", \"configServerUrl\" and \"logServerUrl\", and links "
               "\"7z\"\n"
               "beside the launcher. An existing configure.dll is updated, not replaced.\n"
               "  --service-url URL       the service's base URL (printed by serve)\n"
               "  --launcher-dir DIR      launcher directory (default: the folder of this tool)\n"
               "  --pf N / --channel N / --package-version N   (defaults 3, 7, 1 for a new configuration)\n"
               "  --fresh                 start from an empty configuration\n"
               "\n"
               "Service paths:\n"
               "  /LauncherConfig/getLauncherConfig   signed (g, data, sign, time): CDN and page addresses\n"
               "  /Api/ClientServer/starterStepLog    signed: one JSON line per report in the report file\n"
               "  /Api/ClientServer/starterBugLog     signed: the same for failure reports\n"
               "  /cdn/game/Package.json, /cdn/game/v<N>/...        game manifest and package files\n"
               "  /cdn/launcher/version/version.json, /cdn/launcher/OrvaneLauncher-<N>.7z\n"
               "  /news/index.html                    the page of the launcher's web view\n"
               "  /_publisher                         status (JSON)\n"
               "  /_publisher/faults                  GET: active faults; POST: add (one per line); DELETE: clear\n"
               "\n"
               "Faults (--fault FAULT, or curl -X POST --data 'FAULT' http://127.0.0.1:PORT/_publisher/faults):\n") +
           FaultSwitches::help() +
           QStringLiteral("  With --cdn nginx the CDN folder is served as it lies: the CDN faults (stall, drop,\n"
                          "  wrong-md5, error500=cdn, missing-key in CDN documents) do not apply.\n");
}

} // namespace OrvanePublisher
