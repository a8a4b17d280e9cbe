/*
 * Keeps the launcher's configuration as an encrypted JSON file beside the program. load() reads it
 * into a map, and the map is also mirrored into the settings store from
 * Platform::configurationMirror(). Each setValue() updates the map and the mirror, then queues a
 * snapshot of the whole map on a one-thread pool. Saves therefore land in the order they were
 * made, and load() waits for them before reading. The file is rebuilt from the mirror when it is
 * missing, and the object also holds the step logger that reports launch steps and errors.
 */
#include "LauncherConfigurator.h"

#include "AesCipher.h"
#include "Constants.h"
#include "Dialogs.h"
#include "Platform.h"
#include "Utils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSettings>
#include <QUuid>
#include <QtConcurrent>

namespace Orvane {

LauncherConfigurator *LauncherConfigurator::instance()
{
    // Deliberately never destroyed: it owns network objects that must not be
    // torn down after the application object is gone.
    static LauncherConfigurator *configurator = new LauncherConfigurator;
    return configurator;
}

LauncherConfigurator::LauncherConfigurator()
    : m_settings(Platform::configurationMirror())
{
    // One thread means snapshots are written one after another, so an older map can never land
    // after a newer one; with an expiry of -1 the idle thread is kept rather than expiring.
    m_savePool.setMaxThreadCount(1);
    m_savePool.setExpiryTimeout(-1);
}

LauncherConfigurator::~LauncherConfigurator()
{
    m_savePool.waitForDone();
}

QString LauncherConfigurator::launcherDirectory()
{
    // Computed on the first call and cached: the absolute folder of the running executable.
    if (m_launcherDir.isEmpty())
        m_launcherDir = QDir(Utils::GetDirPath(QCoreApplication::applicationFilePath())).absolutePath();
    return m_launcherDir;
}

QString LauncherConfigurator::configurePath() const
{
    return m_configurePath;
}

bool LauncherConfigurator::rebuildFromMirror()
{
    m_settings->sync();
    const QStringList keys = m_settings->childKeys();
    // An empty mirror has nothing to rebuild from; false makes load() log the missing file.
    if (keys.isEmpty())
        return false;
    // Mirror keys are merged over what the map already holds, then the whole map becomes the new
    // file.
    for (const QString &key : keys)
        m_values.insert(key, m_settings->value(key));
    return writeFile(m_configurePath, m_values);
}

ErrorCode LauncherConfigurator::load()
{
    // A value set just before (the version from the command line) must be in
    // the file this load reads.
    waitForPendingSaves();

    m_configurePath = launcherDirectory() + QLatin1Char('/') + kConfigureFileName;
    // A missing file is first rebuilt from the mirror; if that also fails, the failure is only
    // logged and the open below decides the outcome.
    if (!QFile::exists(m_configurePath) && !rebuildFromMirror()) {
        logErrorStep(ConfigureLoaded, ReadFailed,
                     QStringLiteral("local configure does not exist, path : ") + m_configurePath, QString(),
                     QString());
    }

    QFile file(m_configurePath);
    if (!file.open(QIODevice::ReadWrite)) {
        logErrorStep(ConfigureLoaded, ReadFailed, QStringLiteral("configure parse failed"), QString(), QString());
        Dialogs::critical(QObject::tr("提示"), QObject::tr("读取配置文件失败，请重新打开启动器"));
        return ReadFailed;
    }
    const QString cipherText = QString::fromUtf8(file.readAll());
    file.close();
    QJsonParseError parseError;
    // The file text is decrypted before parsing, so text that does not decrypt to valid JSON ends
    // as ConfigureInvalid.
    const QJsonDocument document = QJsonDocument::fromJson(AesDecrypt(cipherText).toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        Dialogs::critical(QObject::tr("严重错误"), QObject::tr("配置文件不正确，请重新下载并安装启动器"));
        return ConfigureInvalid;
    }

    m_values = document.object().toVariantMap();
    // Defaults fill any gaps; each setValue() queues a save, so the filled values are written back
    // to the file.
    if (value(kGameInstallDirKey).isEmpty())
        setValue(kGameInstallDirKey, launcherDirectory());
    if (value(kCurrentLauncherVersionKey).isEmpty())
        setValue(kCurrentLauncherVersionKey, QString::number(value(kPackageVersionKey).toULongLong()));
    if (value(kUuidKey).isEmpty()) {
        // A fresh UUID with its braces removed identifies this configuration's reports in the step
        // log.
        setValue(kUuidKey, QUuid::createUuid().toString().remove(QRegularExpression(QStringLiteral("[{}]+"))));
    }

    // A logger with only the UUID, and -1 for pf and channel, so LauncherStarted is reported
    // before those values are read.
    m_stepLogger = LaunchStepLogger(value(kUuidKey), -1, -1, 0, 0);
    m_stepLogger.setServiceBaseUrl(logServerUrl());
    logStep(LauncherStarted);

    const quint64 launcherVersion = value(kCurrentLauncherVersionKey).toULongLong();
    const int pf = static_cast<int>(value(kPfKey).toULongLong());
    const int channel = static_cast<int>(value(kChannelIdKey).toULongLong());

    // Copies every loaded value into the mirror, which rebuildFromMirror() can later use to
    // recreate the file.
    if (m_mirrorToRegistry) {
        for (auto it = m_values.cbegin(); it != m_values.cend(); ++it)
            m_settings->setValue(it.key(), it.value());
        m_settings->sync();
    }

    // Replaces the logger with one that carries pf, channel and launcher version, for every step
    // from here on.
    LaunchStepLogger identified(value(kUuidKey), pf, channel, launcherVersion, 0);
    identified.setServiceBaseUrl(logServerUrl());
    m_stepLogger = identified;
    logStep(ConfigureLoaded);
    return Success;
}

QString LauncherConfigurator::value(const QString &key) const
{
    const auto it = m_values.constFind(key);
    // A missing key reads as empty text, which the defaults in load() and the server address
    // getters treat as unset.
    return it == m_values.cend() ? QString() : it->toString();
}

int LauncherConfigurator::setValue(const QString &key, const QString &value)
{
    // An empty value is refused with 2 and stored nowhere, so an existing value cannot be cleared
    // this way.
    if (value.isEmpty())
        return 2;
    m_values.insert(key, value);
    m_settings->setValue(key, value);
    scheduleSave();
    return 0;
}

void LauncherConfigurator::scheduleSave()
{
    // Before load() has set the path there is nowhere to write, and the value stays in the map and
    // the mirror only.
    if (m_configurePath.isEmpty())
        return;
    // The copy is taken here, on the GUI thread; the live map may change
    // while the save runs.
    const QVariantMap snapshot = m_values;
    const QString path = m_configurePath;
    // The task captures copies only and never touches the live map.
    QtConcurrent::run(&m_savePool, [path, snapshot] { writeFile(path, snapshot); });
}

bool LauncherConfigurator::writeFile(const QString &path, const QVariantMap &values)
{
    const QString plain = QString::fromUtf8(QJsonDocument::fromVariant(values).toJson());
    const QString cipherText = AesEncrypt(plain);
    // An empty text would replace a good configuration by one that no longer
    // loads; keep the previous file instead.
    if (cipherText.isEmpty())
        return false;
    // Written beside the target and renamed into place, so a crash or a full
    // disk never leaves a half-written configuration.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = cipherText.toUtf8();
    // A short write discards the temporary file, leaving the previous configuration in place.
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

void LauncherConfigurator::waitForPendingSaves()
{
    m_savePool.waitForDone();
}

bool LauncherConfigurator::saveTo(const QString &path)
{
    return writeFile(path, m_values);
}

QString LauncherConfigurator::currentGameVersion() const
{
    return value(kCurrentGameVersionKey);
}

QString LauncherConfigurator::currentLauncherVersion() const
{
    return value(kCurrentLauncherVersionKey);
}

void LauncherConfigurator::setCurrentGameVersion(quint64 version)
{
    setValue(kCurrentGameVersionKey, QString::number(version));
    m_stepLogger.setGameVersion(version);
}

void LauncherConfigurator::applyNewGameVersion()
{
    // The version stored under the new-game key becomes current; a missing one gives 0.
    setCurrentGameVersion(value(kNewGameVersionKey).toULongLong());
}

bool LauncherConfigurator::UpdateConfigureJson(const QStringList &arguments)
{
    // A call before any load loads first, so the path is set and the value below is saved.
    if (m_configurePath.isEmpty())
        load();
    // The second argument is taken as the launcher version; for example, {"launcher", "1203"}
    // stores "1203". With one argument nothing changes, and the result is true whatever load()
    // answered.
    if (arguments.size() > 1) {
        setValue(kCurrentLauncherVersionKey, arguments.at(1));
        qDebug() << "更改版本成功,版本号：" << arguments.at(1);
    }
    return true;
}

void LauncherConfigurator::logErrorStep(const LaunchStep &step, const ErrorCode &code, const QString &message,
                                        const QString &detail, const QString &url)
{
    m_stepLogger.logErrorStep(step, code, message, detail, url);
}

void LauncherConfigurator::logStep(const LaunchStep &step)
{
    m_stepLogger.logStep(step);
}

QString LauncherConfigurator::AesEncrypt(const QString &plain)
{
    QString error;
    const QString cipherText = AesCipher::encrypt(plain, &error);
    // An empty result means encryption failed; the reason is shown in a box and writeFile() keeps
    // the previous file.
    if (cipherText.isEmpty())
        Dialogs::critical(QStringLiteral("加密出错"), error);
    return cipherText;
}

QString LauncherConfigurator::AesDecrypt(const QString &hex)
{
    return AesCipher::decrypt(hex);
}

QString LauncherConfigurator::configServerUrl() const
{
    const QString configured = value(kConfigServerUrlKey);
    // The configured address wins when present; an unset or empty one falls back to the built-in
    // default.
    return configured.isEmpty() ? kDefaultConfigServerUrl : configured;
}

QString LauncherConfigurator::logServerUrl() const
{
    const QString configured = value(kLogServerUrlKey);
    return configured.isEmpty() ? kDefaultLogServerUrl : configured;
}

} // namespace Orvane
