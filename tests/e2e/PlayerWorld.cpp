/*
 * Builds and tears down one scenario's machine: a sandbox, and a PublisherProcess whose content is
 * the sandbox's "publisher" folder. setUp works in order. It checks the sandbox, publishes and
 * starts the service, installs the launcher and copies SelfUpdater, then runs the publisher's
 * install step with the service URL. The queries compare the game folder with a published file
 * list, count archivers and read the game's start log. They and the destructor find processes by
 * scanning /proc for an executable or command line below the sandbox root.
 */
#include "PlayerWorld.h"

#include "PlayerView.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSet>
#include <QtTest>

#include <csignal>

namespace {

// Folder of the built programs, given to the build as a macro.
const QString kBinDir = QStringLiteral(ORVANE_BIN_DIR);

bool copyProgram(const QString &from, const QString &to)
{
    // Removed first because QFile::copy does not overwrite an existing file. Execute bits are then
    // added for owner, group and others.
    QFile::remove(to);
    return QFile::copy(from, to) &&
           QFile::setPermissions(to, QFile::permissions(to) | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
}

// Processes other than this one whose program or command line lies below `root`.
QList<qint64> processesUsing(const QByteArray &root)
{
    QList<qint64> pids;
    // Scans /proc, so this works only where it exists.
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        // Non-numeric entries such as "self" are skipped. The test's own pid is excluded so it
        // never signals itself.
        if (!isPid || pid == QCoreApplication::applicationPid())
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        // Command-line arguments are NUL-separated, so contains() finds the root anywhere in them,
        // for example after "--launcher-dir". When the exe link cannot be read its target is empty
        // and only the command line decides.
        const QByteArray exe = QFile::encodeName(QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget());
        if (exe.startsWith(root) || (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(root)))
            pids << pid;
    }
    return pids;
}

} // namespace

// m_sandbox is declared before m_publisher, so it is already constructed when its path is used
// here.
PlayerWorld::PlayerWorld()
    : m_publisher(m_sandbox.filePath(QStringLiteral("publisher")))
{
}

PlayerWorld::~PlayerWorld()
{
    // The sandbox root: everything started from or working on it is ended.
    const QByteArray root = QFile::encodeName(m_sandbox.filePath(QString()));
    const QList<qint64> pids = processesUsing(root);
    for (qint64 pid : pids)
        ::kill(pid_t(pid), SIGTERM);
    // Processes get 15 s to end on SIGTERM. The scan is then repeated and whatever remains,
    // including processes started meanwhile, gets SIGKILL.
    if (!QTest::qWaitFor([&]() { return processesUsing(root).isEmpty(); }, 15000)) {
        for (qint64 pid : processesUsing(root))
            ::kill(pid_t(pid), SIGKILL);
    }
    // Returns at once if the service already ended.
    m_publisher.stop();
}

bool PlayerWorld::setUp(const QStringList &buildArgs)
{
    if (!m_sandbox.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    // Publishing comes before serving, and the service must run before install so its URL can be
    // passed on.
    if (!m_publisher.publish(buildArgs) || !m_publisher.start()) {
        m_error = m_publisher.lastError();
        return false;
    }
    const QString dir = m_sandbox.launcherDir();
    if (!m_sandbox.installLauncher() ||
        !copyProgram(kBinDir + QStringLiteral("/SelfUpdater"), dir + QStringLiteral("/SelfUpdater"))) {
        m_error = QStringLiteral("cannot copy the launcher programs into %1").arg(dir);
        return false;
    }
    QProcess install;
    // Merged output, so a failure message shows both channels.
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(kBinDir + QStringLiteral("/orvane-publisher"),
                  {QStringLiteral("install"), QStringLiteral("--launcher-dir"), dir, QStringLiteral("--service-url"),
                   m_publisher.url()});
    if (!install.waitForFinished(60000) || install.exitCode() != 0) {
        m_error = QStringLiteral("install step failed: %1").arg(QString::fromUtf8(install.readAll()));
        return false;
    }
    return true;
}

QString PlayerWorld::gameDir() const
{
    return m_sandbox.launcherDir() + QStringLiteral("/Tessel");
}

QString PlayerWorld::packageDir() const
{
    return m_sandbox.launcherDir() + QStringLiteral("/temp");
}

bool PlayerWorld::setConfigValue(const QString &key, const QString &value)
{
    QJsonObject object = m_sandbox.readConfig();
    // An empty object means there is no config to change; nothing is written. Values are always
    // stored as strings.
    if (object.isEmpty())
        return false;
    object.insert(key, value);
    return m_sandbox.writeConfig(object);
}

QString PlayerWorld::differenceFromPublished(int gameVersion) const
{
    QFile list(m_publisher.fileListPath(gameVersion));
    if (!list.open(QIODevice::ReadOnly))
        return QStringLiteral("no published file list %1").arg(list.fileName());
    QStringList problems;
    QSet<QString> listed;
    // "<md5>  <size>  <path>" per file
    for (const QByteArray &line : list.readAll().split('\n')) {
        // Splitting on single spaces turns "<md5>  <size>  <path>" into md5, "", size, "", then
        // path pieces. "abc  12  dir/a b.txt" gives size "12" and path "dir/a b.txt" once the
        // pieces from index 4 are joined again. Lines with fewer than 5 parts, such as the
        // trailing empty one, are skipped.
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() < 5)
            continue;
        const QString md5 = QString::fromLatin1(parts.at(0));
        const qint64 size = parts.at(2).toLongLong();
        const QString relative = QString::fromUtf8(parts.mid(4).join(' '));
        listed.insert(relative);
        const QFileInfo info(gameDir() + QLatin1Char('/') + relative);
        // The size is compared first, so the MD5 is only computed for files of the right size.
        if (!info.isFile())
            problems << QStringLiteral("missing %1").arg(relative);
        else if (info.size() != size || PlayerView::md5Of(info.filePath()) != md5)
            problems << QStringLiteral("differs %1 (%2 bytes)").arg(relative).arg(info.size());
    }
    // Without this, an unreadable or unparsable list would report no difference.
    if (listed.isEmpty())
        problems << QStringLiteral("empty file list");
    // The launcher copies its configuration in; the sample game records its starts.
    const QSet<QString> written{QStringLiteral("configure.dll"), QStringLiteral("Veyrun.launch.log")};
    // Hidden files and subfolders are walked too, so any extra file in the game folder is
    // reported.
    QDirIterator it(gameDir(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = QDir(gameDir()).relativeFilePath(it.next());
        if (!listed.contains(relative) && !written.contains(relative))
            problems << QStringLiteral("unexpected %1").arg(relative);
    }
    // Problems are joined with "; ". An empty string means the folder matches the list.
    return problems.join(QStringLiteral("; "));
}

int PlayerWorld::archiversRunning() const
{
    int count = 0;
    // Counted by the executable's file name starting with "7z", for example "7za".
    for (qint64 pid : processesUsing(QFile::encodeName(m_sandbox.filePath(QString())))) {
        const QString program = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
        if (QFileInfo(program).fileName().startsWith(QLatin1String("7z")))
            ++count;
    }
    return count;
}

QList<QJsonObject> PlayerWorld::gameStarts() const
{
    QList<QJsonObject> starts;
    QFile log(gameDir() + QStringLiteral("/Veyrun.launch.log"));
    if (!log.open(QIODevice::ReadOnly))
        return starts;
    for (const QByteArray &line : log.readAll().split('\n')) {
        // One JSON object per non-blank line. A line that is not valid JSON yields an empty
        // object, so it still counts as a start.
        if (!line.trimmed().isEmpty())
            starts << QJsonDocument::fromJson(line).object();
    }
    return starts;
}
