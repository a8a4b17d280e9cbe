/*
 * Builds the folder a publisher serves: a game version packed into 7-Zip volumes and listed in a
 * JSON manifest, the launcher package with its version file, and news pages. build drives the
 * steps in order, since later steps write into folders prepareContentDir creates and the next game
 * version is derived from the manifest already on disk. Game files are staged under the work
 * folder, packed, then recorded; the work folder is removed only when every step succeeds. A
 * failing step stores its message through fail, and progress notes gather in m_messages.
 */
#include "ContentBuilder.h"

#include "NewsPages.h"
#include "platform/AtomicFileWriter.h"
#include "platform/Md5Hash.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <random>

namespace OrvanePublisher {

namespace {

// prepareContentDir writes this marker on every run and only wipes a folder that holds it or is
// empty.
const QString kContentMarker = QStringLiteral(".orvane-publisher-content");
// Game data is generated and written one mebibyte at a time.
constexpr qint64 kChunkBytes = 1024 * 1024;

// Top-level names, hidden and system ones included, sorted by name; these become the entries
// handed to 7-Zip.
QStringList topLevelEntries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

bool isExcludedFromLauncherPackage(const QString &name)
{
    // The user's own configuration, logs and the updater's temporary copy are
    // state of one installation, never part of what is published.
    return name == QLatin1String("configure.dll") || name.endsWith(QLatin1String(".log")) ||
           name.startsWith(QLatin1String("SelfUpdater_temp"));
}

} // namespace

ContentBuilder::ContentBuilder(const BuildOptions &options)
    : m_options(options)
    , m_layout(options.contentDir)
    , m_archiver(options.archiver)
{
}

bool ContentBuilder::build()
{
    if (!m_archiver.isAvailable())
        return fail(QStringLiteral("no 7-Zip command found (install 7zip or p7zip-full, or pass --archiver)"));
    if (!prepareContentDir())
        return false;
    if (m_options.skipGame && !QFileInfo::exists(m_layout.packageJson()))
        return fail(QStringLiteral("no game version is published yet: build one first"));
    // Without an explicit version, the next one follows the highest in the manifest: with versions
    // 3 and 7 published this gives 8, and with none it gives 1.
    const qint64 version = m_options.gameVersion > 0 ? m_options.gameVersion : newestPublishedGameVersion() + 1;
    // If the game build fails, the launcher package is not attempted; with skipGame only the
    // launcher package and the news are produced.
    if ((!m_options.skipGame && !buildGame(version)) || !buildLauncherPackage())
        return false;
    QString newsError;
    if (!NewsPages::write(m_layout.newsDir(), &newsError))
        return fail(newsError);
    // When any step fails, the work folder with the staged files is left in place.
    QDir(m_layout.workDir()).removeRecursively();
    return true;
}

bool ContentBuilder::prepareContentDir()
{
    const QString root = m_layout.root();
    QDir dir(root);
    if (m_options.fresh && dir.exists()) {
        // Only a folder this tool made (or an empty one) is wiped: a mistyped
        // --content must not delete someone's files.
        if (!topLevelEntries(root).isEmpty() && !QFileInfo::exists(dir.filePath(kContentMarker)))
            return fail(QStringLiteral("refusing to wipe %1: it is not a publisher content folder").arg(root));
        if (!dir.removeRecursively())
            return fail(QStringLiteral("cannot remove %1").arg(root));
    }
    // mkpath succeeds for folders that already exist, so a run without --fresh keeps earlier
    // content.
    const QStringList folders{m_layout.gameDir(), m_layout.launcherDir() + QStringLiteral("/version"),
                              m_layout.newsDir(), m_layout.workDir(),
                              QFileInfo(m_layout.defaultReportsFile()).absolutePath()};
    for (const QString &folder : folders) {
        if (!QDir().mkpath(folder))
            return fail(QStringLiteral("cannot create %1").arg(folder));
    }
    return writeText(dir.filePath(kContentMarker), QByteArrayLiteral("content of orvane-publisher\n"));
}

bool ContentBuilder::buildGame(qint64 version)
{
    // Each version stages in its own folder, cleared first so files from an earlier attempt are
    // not packed.
    const QString stageDir = m_layout.workDir() + QStringLiteral("/game-v%1").arg(version);
    QDir(stageDir).removeRecursively();
    if (!QDir().mkpath(stageDir) || !stageGame(stageDir, version))
        return false;
    bool ok = false;
    const QJsonObject package = packGame(stageDir, version, &ok);
    if (!ok || !publishPackage(package))
        return false;
    // Recorded only after the manifest has been written.
    m_builtGameVersion = version;
    m_messages << QStringLiteral("game version %1 published in %2").arg(version).arg(m_layout.gameVersionDir(version));
    return true;
}

bool ContentBuilder::stageGame(const QString &stageDir, qint64 version)
{
    const QString program = m_options.gameProgram.isEmpty() ? defaultGameProgram() : m_options.gameProgram;
    if (program.isEmpty() || !QFileInfo(program).isFile())
        return fail(
            QStringLiteral("sample game program not found (build target veyrun-sample-game or pass --game-program)"));
    const QString exe = stageDir + QLatin1Char('/') + ContentLayout::gameExeName();
    // The stage folder was just emptied, so QFile::copy, which never overwrites, meets no old
    // copy.
    if (!QFile::copy(program, exe))
        return fail(QStringLiteral("cannot copy %1 to %2").arg(program, exe));
    // Adds read and execute permission for owner, group and others to the copied program.
    QFile::setPermissions(exe, QFile::permissions(exe) | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther |
                                   QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    // Settings for the sample game; for example, exit code 0 and 2000 ms give
    // "exit_code=0\nrun_ms=2000\n".
    const QByteArray ini =
        QStringLiteral("exit_code=%1\nrun_ms=%2\n").arg(m_options.gameExitCode).arg(m_options.gameRunMs).toUtf8();
    if (!writeText(stageDir + QStringLiteral("/Veyrun.ini"), ini) ||
        !writeText(stageDir + QStringLiteral("/version.txt"), QByteArray::number(version) + '\n'))
        return false;
    if (!QDir().mkpath(stageDir + QStringLiteral("/Data")))
        return fail(QStringLiteral("cannot create the game's data folder"));
    return writeGameData(stageDir + QStringLiteral("/Data/world.dat"), m_options.gameDataBytes, version);
}

bool ContentBuilder::writeGameData(const QString &path, qint64 size, qint64 seed)
{
    // Pseudo-random bytes do not compress, so the archive is about as large
    // as the data and really spreads over several volumes; the seed keeps a
    // version's data the same from one build to the next.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot write %1").arg(path));
    // Seeded with the version number, so the same version yields the same bytes.
    std::mt19937_64 generator(static_cast<std::mt19937_64::result_type>(seed));
    QByteArray chunk(kChunkBytes, Qt::Uninitialized);
    // A size of 0 or less writes an empty file; 2.5 MiB is written as chunks of 1 MiB, 1 MiB and
    // 0.5 MiB.
    for (qint64 left = size; left > 0;) {
        const qint64 n = qMin(left, kChunkBytes);
        // Each step fills eight bytes from one generator word; when the chunk length is not a
        // multiple of eight, the last word copies only the bytes that remain, e.g. n = 13 copies
        // 8, then 5.
        for (qint64 i = 0; i < n; i += 8) {
            const quint64 word = generator();
            memcpy(chunk.data() + i, &word, size_t(qMin<qint64>(8, n - i)));
        }
        if (file.write(chunk.constData(), n) != n)
            return fail(QStringLiteral("cannot write %1").arg(path));
        left -= n;
    }
    return true;
}

QJsonObject ContentBuilder::packGame(const QString &stageDir, qint64 version, bool *ok)
{
    *ok = false;
    const QString target = m_layout.gameVersionDir(version);
    // The version folder is emptied so volumes from an earlier, differently split build are not
    // listed.
    QDir(target).removeRecursively();
    if (!QDir().mkpath(target)) {
        fail(QStringLiteral("cannot create %1").arg(target));
        return {};
    }
    QString error;
    const QString archive = target + QLatin1Char('/') + ContentLayout::archiveBaseName();
    // Packs from inside the stage folder, so archive paths are relative to it, split by the
    // configured volume size.
    if (!m_archiver.pack(archive, stageDir, topLevelEntries(stageDir), m_options.volumeBytes, &error,
                         m_options.archiveMethod)) {
        fail(error);
        return {};
    }
    const QString notes = target + QStringLiteral("/notes.txt");
    const QString fileList = target + QStringLiteral("/filelist.txt");
    if (!writeText(notes, QStringLiteral("Veyrun game version %1\n").arg(version).toUtf8()) ||
        !writeFileList(stageDir, fileList))
        return {};

    // The first volume is the archive the launcher hands to 7-Zip; the other
    // volumes and the extra file only have to be downloaded ("None").
    QJsonArray subPackages;
    // Volumes are found by name pattern and sorted by name, which decides which one is listed
    // first.
    const QStringList volumes =
        QDir(target).entryList({ContentLayout::archiveBaseName() + QStringLiteral(".*")}, QDir::Files, QDir::Name);
    for (int i = 0; i < volumes.size(); ++i)
        subPackages.append(
            subPackage(target + QLatin1Char('/') + volumes[i], i == 0 ? QStringLiteral("7z") : QStringLiteral("None")));
    subPackages.append(subPackage(notes, QStringLiteral("None")));

    // The unpacked size sums every staged file, hidden ones and those in subfolders included.
    qint64 unpackSize = 0;
    QDirIterator it(stageDir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        unpackSize += it.fileInfo().size();
    }
    m_messages
        << QStringLiteral("packed %1 volume(s) of at most %2 bytes").arg(volumes.size()).arg(m_options.volumeBytes);
    *ok = true;
    // Paths in the manifest are relative to the game folder; numbers are stored as JSON doubles.
    return QJsonObject{{QStringLiteral("file_list_path"), QDir(m_layout.gameDir()).relativeFilePath(fileList)},
                       {QStringLiteral("unpack_size"), double(unpackSize)},
                       {QStringLiteral("game_version"), double(version)},
                       {QStringLiteral("startup_exe_md5"),
                        Orvane::Md5Hash::ofFile(stageDir + QLatin1Char('/') + ContentLayout::gameExeName())},
                       {QStringLiteral("sub_package_list"), subPackages}};
}

// One manifest entry for a downloadable file: how it is unpacked, its MD5, its size and its path
// relative to the game folder.
QJsonObject ContentBuilder::subPackage(const QString &path, const QString &unpackType)
{
    return QJsonObject{{QStringLiteral("unpack_type"), unpackType},
                       {QStringLiteral("md5"), Orvane::Md5Hash::ofFile(path)},
                       {QStringLiteral("file_size"), double(QFileInfo(path).size())},
                       {QStringLiteral("sub_package_path"), QDir(m_layout.gameDir()).relativeFilePath(path)}};
}

bool ContentBuilder::writeFileList(const QString &stageDir, const QString &target)
{
    QByteArray text;
    QDirIterator it(stageDir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    QStringList paths;
    while (it.hasNext())
        paths << it.next();
    // Sorting the full paths keeps the list in the same order on every build.
    paths.sort();
    for (const QString &path : qAsConst(paths)) {
        // Each line is the MD5, two spaces, the size in bytes, two spaces, then the path relative
        // to the stage folder, such as Data/world.dat.
        text += Orvane::Md5Hash::ofFile(path).toLatin1() + "  " + QByteArray::number(QFileInfo(path).size()) + "  " +
                QDir(stageDir).relativeFilePath(path).toUtf8() + '\n';
    }
    return writeText(target, text);
}

bool ContentBuilder::publishPackage(const QJsonObject &package)
{
    QFile existing(m_layout.packageJson());
    QJsonArray list;
    // A missing or unreadable manifest starts an empty list; text that does not parse as a JSON
    // object also yields an empty list.
    if (existing.open(QIODevice::ReadOnly)) {
        const QJsonArray old =
            QJsonDocument::fromJson(existing.readAll()).object().value(QStringLiteral("full_package_list")).toArray();
        // Republishing a version replaces its entry instead of listing it twice.
        for (const QJsonValue &entry : old) {
            if (entry.toObject().value(QStringLiteral("game_version")) != package.value(QStringLiteral("game_version")))
                list.append(entry);
        }
    }
    list.append(package);
    return writeJson(m_layout.packageJson(), QJsonObject{{QStringLiteral("full_package_list"), list}});
}

bool ContentBuilder::buildLauncherPackage()
{
    // With no launcher version, no launcher folder and a version file already present, the
    // published launcher package is left as it is.
    if (m_options.launcherVersion <= 0 && m_options.launcherDir.isEmpty() &&
        QFileInfo::exists(m_layout.versionJson())) {
        m_messages << QStringLiteral("launcher package kept as published");
        return true;
    }
    // Without an explicit launcher version, version 1 is used.
    const qint64 version = m_options.launcherVersion > 0 ? m_options.launcherVersion : 1;
    QString sourceDir = m_options.launcherDir;
    QStringList entries;
    // By default only the known launcher programs beside this tool are packed; with a launcher
    // folder, all its top-level entries except per-installation files are packed.
    if (sourceDir.isEmpty()) {
        sourceDir = QCoreApplication::applicationDirPath();
        entries = defaultLauncherFiles();
    } else {
        const QStringList all = topLevelEntries(sourceDir);
        for (const QString &name : all) {
            if (!isExcludedFromLauncherPackage(name))
                entries << name;
        }
    }
    if (!QFileInfo(sourceDir).isDir() || entries.isEmpty())
        return fail(
            QStringLiteral("nothing to pack as the launcher package in %1 (pass --launcher-dir)").arg(sourceDir));

    const QString name = ContentLayout::launcherPackageName(version);
    const QString archive = m_layout.launcherDir() + QLatin1Char('/') + name;
    QFile::remove(archive); // "7z a" would add to an existing archive
    QString error;
    if (!m_archiver.pack(archive, sourceDir, entries, 0, &error))
        return fail(error);
    m_messages << QStringLiteral("launcher version %1 packed from %2: %3")
                      .arg(version)
                      .arg(sourceDir, entries.join(QStringLiteral(", ")));
    // The version file describes the archive just written, so its MD5 and size match what is
    // served.
    return writeJson(m_layout.versionJson(),
                     QJsonObject{{QStringLiteral("packageVersion"), double(version)},
                                 {QStringLiteral("launcher_name"), name},
                                 {QStringLiteral("md5"), Orvane::Md5Hash::ofFile(archive)},
                                 {QStringLiteral("fileSize"), double(QFileInfo(archive).size())}});
}

QStringList ContentBuilder::defaultLauncherFiles()
{
    // Returns only those names that exist beside this program, in this order.
    const QDir dir(QCoreApplication::applicationDirPath());
    QStringList files;
    for (const QString &name :
         {QStringLiteral("OrvaneLauncher"), QStringLiteral("SelfUpdater"), QStringLiteral("7z")}) {
        if (QFileInfo::exists(dir.filePath(name)))
            files << name;
    }
    return files;
}

QString ContentBuilder::defaultGameProgram()
{
    // A program beside this tool wins over the path fixed at compile time.
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/veyrun-sample-game");
    if (QFileInfo(beside).isFile())
        return beside;
#ifdef ORVANE_SAMPLE_GAME_PATH
    if (QFileInfo(QStringLiteral(ORVANE_SAMPLE_GAME_PATH)).isFile())
        return QStringLiteral(ORVANE_SAMPLE_GAME_PATH);
#endif
    return QString();
}

qint64 ContentBuilder::newestPublishedGameVersion() const
{
    QFile file(m_layout.packageJson());
    // A missing manifest counts as no version published, 0.
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    qint64 newest = 0;
    const QJsonArray list =
        QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("full_package_list")).toArray();
    for (const QJsonValue &entry : list)
        newest = qMax(newest, qint64(entry.toObject().value(QStringLiteral("game_version")).toDouble()));
    return newest;
}

bool ContentBuilder::writeJson(const QString &path, const QJsonObject &object)
{
    return writeText(path, QJsonDocument(object).toJson(QJsonDocument::Indented));
}

bool ContentBuilder::writeText(const QString &path, const QByteArray &text)
{
    // A service reading the manifest while a new version is published must
    // never see half a file.
    QString error;
    if (!Orvane::AtomicFileWriter::write(path, text, &error))
        return fail(error);
    return true;
}

// Keeps only the latest message, replacing any earlier one, and returns false so callers can
// return fail(...).
bool ContentBuilder::fail(const QString &message)
{
    m_error = message;
    return false;
}

} // namespace OrvanePublisher
