/*
 * Sets up and inspects what an installer test needs around a GameInstaller. The publisher fixture
 * builds and serves content, and start() writes an encrypted configure file beside the test
 * program that points the servers at that service, then loads it into the LauncherConfigurator
 * singleton. The install-folder helpers write the chosen folder into that same configuration, and
 * the package and game folders are derived from it. Failures raised through FailureReporter are
 * collected here and still forwarded to the configurator's error log, so tests can query them with
 * hasFailure and read the logging service's records with bugReports.
 */
#include "InstallerBed.h"

#include "ContentBuilder.h"
#include "ContentLayout.h"
#include "archive/SevenZipCommand.h"
#include "config/AesCipher.h"
#include "config/LauncherConfigurator.h"
#include "installer/GameInstaller.h"
#include "platform/Constants.h"
#include "platform/Md5Hash.h"
#include "platform/OwnedFolder.h"
#include "reporting/FailureReporter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

using namespace Orvane;

InstallerBed::InstallerBed()
{
    // Every reported failure is kept for hasFailure and failures(), and is still passed to
    // logErrorStep, which is how the reports that bugReports reads reach the logging service.
    FailureReporter::setSink([this](const Failure &failure) {
        m_failures << failure;
        LauncherConfigurator::instance()->logErrorStep(failure.step, failure.code, failure.message, failure.detail,
                                                       failure.url);
    });
}

InstallerBed::~InstallerBed()
{
    // The sink captures this object, so it is cleared before the object goes away; outstanding
    // configuration saves are waited for before the configure file is removed.
    FailureReporter::setSink(nullptr);
    LauncherConfigurator::instance()->waitForPendingSaves();
    // Empty when start() never got as far as choosing the path, so nothing is removed.
    if (!m_configurePath.isEmpty())
        QFile::remove(m_configurePath);
}

bool InstallerBed::start(const std::function<void(OrvanePublisher::BuildOptions &)> &adjustBuild)
{
    // Failing here writes no configure file; the caller reads the reason from
    // publisher().lastError().
    if (!m_publisher.buildContent(adjustBuild) || !m_publisher.startService())
        return false;
    const QString service = m_publisher.service()->baseUrl();
    // The configuration points both the configuration server and the log server at the local
    // service's base URL, with package version 1.
    const QJsonObject first{{kPfKey, "3"},
                            {kChannelIdKey, "7"},
                            {kPackageVersionKey, 1},
                            {kConfigServerUrlKey, service},
                            {kLogServerUrlKey, service}};
    // The test program's folder is its launcher directory.
    m_configurePath = QDir(QCoreApplication::applicationDirPath()).filePath(kConfigureFileName);
    // The JSON is encrypted with AesCipher and written as UTF-8 text; a failed open or a zero-byte
    // write makes start fail before load() runs.
    QFile file(m_configurePath);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(AesCipher::encrypt(QString::fromUtf8(QJsonDocument(first).toJson())).toUtf8()) <= 0)
        return false;
    file.close();
    // Only a load() result of Success counts; the file stays either way and the destructor removes
    // it.
    return LauncherConfigurator::instance()->load() == Success;
}

OrvanePublisher::ContentLayout InstallerBed::layout() const
{
    // A new layout over the publisher's content folder on each call, so content rebuilt later is
    // seen.
    return OrvanePublisher::ContentLayout(m_publisher.contentDir());
}

QString InstallerBed::newInstallDir(const QString &name)
{
    // A leftover folder of the same name from an earlier test is deleted, so each call starts from
    // an empty folder inside the temporary installs directory.
    const QString dir = m_installs.filePath(name);
    QDir(dir).removeRecursively();
    return useInstallDir(dir);
}

QString InstallerBed::useInstallDir(const QString &dir)
{
    // mkpath also creates missing parents; the configured install folder is set whether or not
    // creation succeeded.
    m_installDir = dir;
    QDir().mkpath(m_installDir);
    LauncherConfigurator::instance()->setValue(kGameInstallDirKey, m_installDir);
    return m_installDir;
}

QString InstallerBed::installDir() const
{
    return m_installDir;
}

QString InstallerBed::packageDir() const
{
    // Downloaded package files live in a "temp" subfolder of the install folder.
    return QDir(m_installDir).filePath(QStringLiteral("temp"));
}

QString InstallerBed::gameDir() const
{
    return QDir(m_installDir).filePath(kGameFolderName);
}

bool InstallerBed::applyServerConfig(GameInstaller &installer)
{
    // An empty reply counts as failure without parsing; otherwise the parse must return Success.
    const QByteArray reply = installer.GetServerConfigData(m_publisher.signedConfigUrl());
    return !reply.isEmpty() && installer.ParseServerConfig(reply) == Success;
}

bool InstallerBed::copyPublishedPackages(qint64 version)
{
    const QDir published(layout().gameVersionDir(version));
    // Only names matching the archive volume pattern, plus notes.txt, are copied.
    const QStringList names =
        published.entryList({QStringLiteral("Veyrun.7z.*"), QStringLiteral("notes.txt")}, QDir::Files);
    // The folder as the launcher makes it: marked as its own.
    if (names.isEmpty() || !Orvane::OwnedFolder::prepare(packageDir(), names))
        return false;
    for (const QString &name : names) {
        // QFile::copy does not overwrite an existing file, so any earlier copy is removed first
        // and the call also works on a folder that already holds packages.
        QFile::remove(QDir(packageDir()).filePath(name));
        if (!QFile::copy(published.filePath(name), QDir(packageDir()).filePath(name)))
            return false;
    }
    return true;
}

bool InstallerBed::unpackPublishedGame(qint64 version)
{
    const QString archive =
        QDir(layout().gameVersionDir(version)).filePath(OrvanePublisher::ContentLayout::archiveBaseName() + ".001");
    QProcess process;
    process.start(SevenZipCommand::programPath(QStringLiteral(ORVANE_BIN_DIR)),
                  SevenZipCommand::extractArguments(archive, gameDir(), SevenZipCommand::Progress::Silent));
    // Success needs the archiver to finish within 60 s, exit normally and return 0.
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QStringList InstallerBed::gameFolderDifferences(qint64 version) const
{
    QFile list(QDir(layout().gameVersionDir(version)).filePath(QStringLiteral("filelist.txt")));
    if (!list.open(QIODevice::ReadOnly))
        return {QStringLiteral("no file list")};
    QStringList differences;
    const QList<QByteArray> lines = list.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.trimmed().isEmpty())
            continue;
        // "md5  size  path"
        const QList<QByteArray> fields = line.split(' ');
        const QString md5 = QString::fromLatin1(fields.first());
        // The path starts after the second double blank, because the search begins past the first
        // separator at md5.size() + 2. For "<32-char md5>  1234  Data/a.dat" the search starts at
        // 34, finds the blanks after "1234" at 38, and the path begins at 40, so paths holding
        // single blanks stay whole.
        const QString path = QString::fromUtf8(line.mid(line.indexOf("  ", md5.size() + 2) + 2));
        const QString local = QDir(gameDir()).filePath(path);
        // Only presence and MD5 are compared; the size field is read past.
        if (!QFile::exists(local))
            differences << QStringLiteral("missing ") + path;
        else if (Md5Hash::ofFile(local) != md5)
            differences << QStringLiteral("different ") + path;
    }
    // A file without a newline splits into a single entry, so a list that never yields a second
    // line is reported as empty instead of passing as a match.
    if (differences.isEmpty() && lines.size() < 2)
        differences << QStringLiteral("empty file list");
    return differences;
}

QList<QJsonObject> InstallerBed::bugReports()
{
    QList<QJsonObject> reports;
    // Without a running service the file name is empty, the open fails and the list comes back
    // empty.
    QFile file(m_publisher.service() ? m_publisher.service()->reportsFile() : QString());
    if (!file.open(QIODevice::ReadOnly))
        return reports;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // Lines that are not JSON objects, such as the trailing empty line, give an empty object,
        // which the endpoint test skips.
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        if (entry.value(QStringLiteral("endpoint")).toString() == QLatin1String("starterBugLog"))
            reports << entry.value(QStringLiteral("report")).toObject();
    }
    return reports;
}

bool InstallerBed::hasFailure(LaunchStep step, ErrorCode code) const
{
    for (const Failure &failure : m_failures) {
        // Matches on step and code only; message and detail are ignored.
        if (failure.step == step && failure.code == code)
            return true;
    }
    return false;
}

void InstallerBed::clearRecords()
{
    // Only the in-memory records are reset; the service's reports file keeps its earlier lines, so
    // bugReports still returns them.
    m_failures.clear();
    m_dialogs.clear();
}

bool InstallerBed::damage(const QString &path)
{
    QFile file(path);
    // Writes 2048 fixed bytes from the middle onward; for files of 4 KiB or more the size is
    // unchanged, so only a content check notices.
    if (!file.open(QIODevice::ReadWrite) || !file.seek(file.size() / 2))
        return false;
    return file.write(QByteArray(2048, '\x5a')) == 2048 && file.flush();
}

std::unique_ptr<GameInstaller> InstallerBed::newInstaller()
{
    // Points the installer at the archiver built beside the programs; a test may override this
    // afterwards with setArchiverDirectory.
    auto installer = std::make_unique<GameInstaller>();
    installer->setArchiverDirectory(QStringLiteral(ORVANE_BIN_DIR));
    return installer;
}

qint64 InstallerBed::newestVersion()
{
    // A missing or non-numeric stored value reads as 0.
    return Orvane::LauncherConfigurator::instance()->value(Orvane::kNewGameVersionKey).toLongLong();
}
