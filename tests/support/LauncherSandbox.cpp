/*
 * Builds a throwaway home for the launcher: a temporary root holding config, data, home, tmp,
 * runtime and launcher folders, plus an environment that points the XDG folders, HOME and TMPDIR
 * into it. Helpers read and write the launcher's encrypted configuration and its settings mirror.
 * Every process started by launch is remembered, and killAll, which the destructor calls, stops
 * and deletes it. installLauncher must run before launch, since launch starts the copied program.
 */
#include "LauncherSandbox.h"

#include "config/AesCipher.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSettings>

LauncherSandbox::LauncherSandbox()
{
    for (const char *sub : {"config", "data", "home", "tmp", "runtime", "Orvane Launcher"})
        QDir(m_root.path()).mkpath(QString::fromLatin1(sub));
    // The XDG base directory rules ask for a runtime folder that only its owner can use, and Qt
    // checks this.
    QFile::setPermissions(m_root.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_launcherDir = m_root.filePath(QStringLiteral("Orvane Launcher"));
}

LauncherSandbox::~LauncherSandbox()
{
    killAll();
}

bool LauncherSandbox::installLauncher() const
{
    // The test build of the launcher: the shipped start-up with the boxes
    // recorded (the shipped program reads no environment).
    return QFile::copy(QStringLiteral(ORVANE_TEST_LAUNCHER), m_launcherDir + QStringLiteral("/OrvaneLauncher"));
}

QString LauncherSandbox::configurePath() const
{
    return m_launcherDir + QStringLiteral("/configure.dll");
}

QProcess *LauncherSandbox::launch(const QStringList &args, const QString &runtimeDir,
                                  const std::function<void(QProcess *)> &prepare)
{
    // The process has no parent; m_processes holds it until killAll deletes it.
    auto *p = new QProcess;
    p->setProcessEnvironment(environment(runtimeDir));
    p->setProcessChannelMode(QProcess::ForwardedChannels);
    if (prepare)
        prepare(p);
    p->start(m_launcherDir + QStringLiteral("/OrvaneLauncher"), args);
    m_processes << p;
    return p;
}

QProcessEnvironment LauncherSandbox::environment(const QString &runtimeDir) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_root.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("HOME"), m_root.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("TMPDIR"), m_root.filePath(QStringLiteral("tmp")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"),
               runtimeDir.isEmpty() ? m_root.filePath(QStringLiteral("runtime")) : runtimeDir);
    // Offscreen by default; the driver removes this when a display is present.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ORVANE_DIALOG_LOG"), m_root.filePath(QStringLiteral("dialogs.txt")));
    return env;
}

void LauncherSandbox::killAll()
{
    for (QProcess *p : qAsConst(m_processes)) {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            // Waits at most 5 s for each process before deleting it.
            p->waitForFinished(5000);
        }
    }
    qDeleteAll(m_processes);
    m_processes.clear();
}

QString LauncherSandbox::dialogs() const
{
    QFile f(m_root.filePath(QStringLiteral("dialogs.txt")));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    QString text = QString::fromUtf8(f.readAll());
    // Drops every occurrence of one fixed critical-dialog line, so the text returned holds only
    // the other dialogs recorded.
    text.remove(QStringLiteral("critical\t警告\t网络异常：无法连接网络及更新程序，请检查网络情况\n"));
    return text;
}

bool LauncherSandbox::writeConfig(const QJsonObject &object) const
{
    // Encrypts the indented JSON text; the launcher's cipher reads it back in readConfig.
    return writeRaw(Orvane::AesCipher::encrypt(QString::fromUtf8(QJsonDocument(object).toJson())).toUtf8());
}

bool LauncherSandbox::writeRaw(const QByteArray &bytes) const
{
    QFile f(configurePath());
    // Each step must succeed; a short write counts as failure.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size() && f.flush();
}

QByteArray LauncherSandbox::configBytes() const
{
    QFile f(configurePath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QJsonObject LauncherSandbox::readConfig() const
{
    // Gives an empty object when the file is missing or does not decrypt to a JSON object.
    return QJsonDocument::fromJson(Orvane::AesCipher::decrypt(QString::fromUtf8(configBytes())).toUtf8()).object();
}

QString LauncherSandbox::mirrorPath() const
{
    return m_root.filePath(QStringLiteral("config/Orvane/TesselLauncher.conf"));
}

void LauncherSandbox::writeMirror(const QVariantMap &values) const
{
    // sync puts the values on disk before a launcher started afterwards reads them.
    QSettings mirror(mirrorPath(), QSettings::IniFormat);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        mirror.setValue(it.key(), it.value());
    mirror.sync();
}

QString LauncherSandbox::mirrorText() const
{
    QFile f(mirrorPath());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}
