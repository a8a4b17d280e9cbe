#include "config/LauncherConfigurator.h"

#include "config/AesCipher.h"
#include "platform/AtomicFileWriter.h"
#include "platform/Constants.h"
#include "platform/Platform.h"
#include "platform/Utils.h"
#include "reporting/FailureReporter.h"
#include "reporting/LaunchStepLogger.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QUuid>
#include <QtConcurrent>

#include <atomic>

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
    m_savePool.setMaxThreadCount(1);
    m_savePool.setExpiryTimeout(-1);
}

LauncherConfigurator::~LauncherConfigurator()
{
    m_savePool.waitForDone();
}

QString LauncherConfigurator::launcherDirectory()
{
    if (m_launcherDir.isEmpty())
        m_launcherDir = QDir(Utils::GetDirPath(QCoreApplication::applicationFilePath())).absolutePath();
    return m_launcherDir;
}

QString LauncherConfigurator::configurePath() const
{
    return m_configurePath;
}

namespace {

// Keys whose values are unsigned decimal numbers.
bool isNumberKey(const QString &key)
{
    static const QStringList keys{kPfKey,
                                  kChannelIdKey,
                                  kPackageVersionKey,
                                  kCurrentLauncherVersionKey,
                                  kCurrentGameVersionKey,
                                  kNewGameVersionKey,
                                  kNewLauncherVersionKey,
                                  kGameStatusKey};
    return keys.contains(key);
}

bool isDecimal(const QString &text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,20}$"));
    return digits.match(text).hasMatch();
}

bool isUuid(const QString &text)
{
    static const QRegularExpression shape(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    return shape.match(text).hasMatch();
}

// Only text and numbers travel between the file and the mirror; anything else
// (objects, lists, booleans) would land in the mirror as an opaque blob.
bool isScalarText(const QVariant &value, QString *text)
{
    switch (static_cast<QMetaType::Type>(value.type())) {
    case QMetaType::QString:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double: *text = value.toString(); return true;
    default: return false;
    }
}

} // namespace

LauncherConfigurator::FileState LauncherConfigurator::readFile(const QString &path, QVariantMap *values,
                                                               QString *reason)
{
    QFile file(path);
    if (!file.exists())
        return FileState::Missing;
    // Read access is all a load needs: a configuration made read-only still loads.
    if (!file.open(QIODevice::ReadOnly)) {
        *reason = file.errorString();
        return FileState::Unreadable;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *reason = file.errorString();
        return FileState::Unreadable;
    }
    QString cipherError;
    const QString plain = AesCipher::decrypt(QString::fromUtf8(bytes), &cipherError);
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(plain.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *reason = plain.isEmpty() ? QStringLiteral("cannot decrypt: ") + cipherError : parseError.errorString();
        return FileState::Damaged;
    }
    if (!document.isObject()) {
        *reason = QStringLiteral("not a JSON object");
        return FileState::Damaged;
    }
    *values = document.object().toVariantMap();
    return FileState::Good;
}

QVariantMap LauncherConfigurator::usableMirrorValues() const
{
    m_settings->sync();
    QVariantMap values;
    const QStringList keys = m_settings->childKeys();
    for (const QString &key : keys) {
        QString text;
        const bool usable = isScalarText(m_settings->value(key), &text) && !text.isEmpty() &&
                            text.size() <= kMaxValueLength && (!isNumberKey(key) || isDecimal(text)) &&
                            (key != kUuidKey || isUuid(text));
        if (usable)
            values.insert(key, text);
        else
            qWarning() << "configuration mirror: ignoring" << key << "(not a value of the expected shape)";
    }
    return values;
}

bool LauncherConfigurator::isInstallationMirror(const QVariantMap &mirror)
{
    return mirror.contains(kPfKey) && mirror.contains(kChannelIdKey);
}

ErrorCode LauncherConfigurator::load()
{
    const QVariantMap before = m_values;
    m_loading = true;
    const ErrorCode result = loadValues();
    m_loading = false;
    QSet<QString> keys;
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        keys.insert(it.key());
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it)
        keys.insert(it.key());
    for (const QString &key : qAsConst(keys)) {
        if (before.value(key).toString() != value(key))
            emit valueChanged(key);
    }
    return result;
}

ErrorCode LauncherConfigurator::loadValues()
{
    // A value set just before (the version from the command line) must be in
    // the file this load reads.
    waitForPendingSaves();
    // What this process changed before is either on disk now or given up
    // with the values this load replaces.
    m_changedKeys.clear();
    m_unsavedKeys.clear();

    m_configurePath = launcherDirectory() + QLatin1Char('/') + kConfigureFileName;
    QVariantMap fileValues;
    QString reason;
    const FileState state = readFile(m_configurePath, &fileValues, &reason);
    const QVariantMap mirror = usableMirrorValues();

    if (state == FileState::Good) {
        m_values = fileValues;
    } else if (isInstallationMirror(mirror)) {
        const ErrorCode rebuilt = rebuildFromMirror(state, reason, mirror);
        if (rebuilt != Success)
            return rebuilt;
    } else if (state == FileState::Missing) {
        FailureReporter::report(
            Failure::of(ConfigureLoaded, ReadFailed,
                        QStringLiteral("local configure does not exist, path : ") + m_configurePath)
                .tellUser(QObject::tr("严重错误"), QObject::tr("配置文件不正确，请重新下载并安装启动器")));
        return ConfigureInvalid;
    } else if (state == FileState::Unreadable) {
        FailureReporter::report(Failure::of(ConfigureLoaded, ReadFailed, QStringLiteral("configure parse failed"))
                                    .tellUser(QObject::tr("提示"), QObject::tr("读取配置文件失败，请重新打开启动器")));
        return ReadFailed;
    } else {
        Failure invalid = Failure::of(ConfigureLoaded, ConfigureInvalid, QStringLiteral("configure invalid"), reason)
                              .tellUser(QObject::tr("严重错误"), QObject::tr("配置文件不正确，请重新下载并安装启动器"));
        invalid.report = false;
        FailureReporter::report(invalid);
        return ConfigureInvalid;
    }

    applyDefaults(mirror);

    // The reports from here on say whose installation this is: first only
    // its identity, once the configuration is in use everything known.
    LaunchStepLogger &steps = FailureReporter::stepLogger();
    steps = LaunchStepLogger(value(kUuidKey), -1, -1, 0, 0);
    steps.setServiceBaseUrl(logServerUrl());
    steps.logStep(LauncherStarted);

    const quint64 launcherVersion = value(kCurrentLauncherVersionKey).toULongLong();
    const int pf = static_cast<int>(value(kPfKey).toULongLong());
    const int channel = static_cast<int>(value(kChannelIdKey).toULongLong());

    if (m_mirrorToRegistry)
        mirrorValues();

    LaunchStepLogger identified(value(kUuidKey), pf, channel, launcherVersion, 0);
    identified.setServiceBaseUrl(logServerUrl());
    steps = identified;
    if (state != FileState::Good && state != FileState::Missing) {
        // Reported once the logger knows whose installation it was.
        FailureReporter::report(Failure::of(
            ConfigureLoaded, state == FileState::Unreadable ? ReadFailed : ConfigureInvalid,
            QStringLiteral("configure damaged, rebuilt from the mirror"),
            reason + QStringLiteral("; kept as ") + kConfigureFileName + QStringLiteral(".bad"), m_configurePath));
    }
    steps.logStep(ConfigureLoaded);
    return Success;
}

ErrorCode LauncherConfigurator::rebuildFromMirror(FileState state, const QString &reason, const QVariantMap &mirror)
{
    qWarning().noquote() << "configure.dll" << (state == FileState::Missing ? QStringLiteral("missing") : reason)
                         << "- rebuilding it from the mirror";
    if (state != FileState::Missing) {
        // Kept for a look later; the newest damage replaces an older one.
        QString why;
        if (!Platform::replaceFile(m_configurePath, m_configurePath + QStringLiteral(".bad"), &why))
            qWarning().noquote() << "damaged configure.dll not set aside:" << why;
    }
    m_values = mirror;
    // A file that cannot be written now is told to the user; the launcher
    // still runs on the mirror's values and later saves try again.
    const Failure saved = writeFile(m_configurePath, m_values);
    if (saved.isFailure())
        FailureReporter::report(saved);
    return Success;
}

void LauncherConfigurator::applyDefaults(const QVariantMap &mirror)
{
    if (!m_pendingLauncherVersion.isEmpty()) {
        setValue(kCurrentLauncherVersionKey, m_pendingLauncherVersion);
        qDebug() << "更改版本成功,版本号：" << m_pendingLauncherVersion;
        m_pendingLauncherVersion.clear();
    }
    if (value(kGameInstallDirKey).isEmpty())
        setValue(kGameInstallDirKey, launcherDirectory());
    if (value(kCurrentLauncherVersionKey).isEmpty())
        setValue(kCurrentLauncherVersionKey, QString::number(value(kPackageVersionKey).toULongLong()));
    if (value(kUuidKey).isEmpty()) {
        // The installation keeps its identity when only the file lost it.
        const QString known = mirror.value(kUuidKey).toString();
        setValue(kUuidKey, !known.isEmpty()
                               ? known
                               : QUuid::createUuid().toString().remove(QRegularExpression(QStringLiteral("[{}]+"))));
    }
}

void LauncherConfigurator::mirrorValues()
{
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it) {
        QString text;
        if (isScalarText(it.value(), &text))
            m_settings->setValue(it.key(), text);
        else
            qWarning() << "configuration: not mirroring" << it.key() << "(neither text nor a number)";
    }
    m_settings->sync();
}

QString LauncherConfigurator::value(const QString &key) const
{
    const auto it = m_values.constFind(key);
    return it == m_values.cend() ? QString() : it->toString();
}

int LauncherConfigurator::setValue(const QString &key, const QString &value)
{
    if (value.isEmpty())
        return 2;
    if (value.size() > kMaxValueLength) {
        // Mostly a server's answer: megabytes in one value would be kept,
        // mirrored and rewritten with every save from then on.
        FailureReporter::report(Failure::of(
            ConfigureLoaded, ServerDataFailed, QStringLiteral("configure value refused, too long"),
            QStringLiteral("%1: %2 characters, at most %3").arg(key).arg(value.size()).arg(kMaxValueLength)));
        return 3;
    }
    const bool changed = this->value(key) != value;
    m_values.insert(key, value);
    // The save puts it on the disk (the registry's flush can be slow).
    // Saved also when unchanged: another process may have stored another
    // value since this one loaded, and this choice is the newer.
    m_settings->setValue(key, value);
    m_changedKeys.insert(key);
    scheduleSave();
    if (changed && !m_loading)
        emit valueChanged(key);
    return 0;
}

void LauncherConfigurator::scheduleSave()
{
    if (m_configurePath.isEmpty())
        return;
    // The copy is taken here, on the GUI thread; the live map may change
    // while the save runs.
    const QVariantMap snapshot = m_values;
    const QSet<QString> changed = m_changedKeys;
    m_changedKeys.clear();
    const QString path = m_configurePath;
    QtConcurrent::run(&m_savePool, [this, path, snapshot, changed] {
        // One message per spell of failing saves (a full disk fails every
        // save until space is freed), not one per value set.
        static std::atomic<bool> failing{false};
        const Failure failure = saveChanges(path, snapshot, changed);
        if (!failure.isFailure()) {
            failing = false;
            return;
        }
        if (failing.exchange(true))
            return;
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [failure] { FailureReporter::report(failure); }, Qt::QueuedConnection);
        else
            qWarning().noquote() << failure.message << failure.detail;
    });
}

Failure LauncherConfigurator::saveChanges(const QString &path, const QVariantMap &snapshot,
                                          const QSet<QString> &changed)
{
    // Another launcher (another user's, or the updater's restart) or a tool
    // may have saved since this process loaded: only what this process set
    // goes over the file, or its stale view of the other keys (an old
    // "gameStatus", no "currentGameVersion") would undo theirs.
    const QSet<QString> keys = m_unsavedKeys + changed;
    QVariantMap content;
    QString reason;
    if (readFile(path, &content, &reason) == FileState::Good) {
        for (const QString &key : keys) {
            const auto it = snapshot.constFind(key);
            if (it != snapshot.cend())
                content.insert(key, it.value());
        }
    } else {
        // Nothing usable to merge into: the whole view is the best there is.
        content = snapshot;
    }
    const Failure failure = writeFile(path, content);
    // A failed save's keys go with the next one, which holds their newest values.
    m_unsavedKeys = failure.isFailure() ? keys : QSet<QString>();
    // The mirror stands in for a lost file, so it gets what the file got, on
    // the disk before the save counts as done: a launcher that ends or is
    // killed before its next pass of the event loop otherwise leaves it one
    // change behind. When the file could not be written, the mirror holds the
    // change meanwhile. Its own object: a QSettings belongs to one thread.
    const std::unique_ptr<QSettings> mirror = Platform::configurationMirror();
    for (auto it = content.cbegin(); it != content.cend(); ++it) {
        QString text;
        if (isScalarText(it.value(), &text) && mirror->value(it.key()).toString() != text)
            mirror->setValue(it.key(), text);
    }
    mirror->sync();
    return failure;
}

Failure LauncherConfigurator::writeFile(const QString &path, const QVariantMap &values)
{
    const QString plain = QString::fromUtf8(QJsonDocument::fromVariant(values).toJson());
    QString error;
    const QString cipherText = AesCipher::encrypt(plain, &error);
    // An empty text would replace a good configuration by one that no longer
    // loads; keep the previous file instead.
    if (cipherText.isEmpty())
        return Failure::of(ConfigureLoaded, RuntimeError, QStringLiteral("configure encrypt failed"), error, path)
            .tellUser(QStringLiteral("加密出错"), error);
    if (!AtomicFileWriter::write(path, cipherText.toUtf8(), &error))
        return Failure::of(ConfigureLoaded, RuntimeError, QStringLiteral("configure save failed"), error, path)
            .tellUser(QStringLiteral("加密出错"), QStringLiteral("保存配置文件失败：") + error);
    return Failure();
}

void LauncherConfigurator::waitForPendingSaves()
{
    m_savePool.waitForDone();
}

bool LauncherConfigurator::saveTo(const QString &path)
{
    // The caller (the copy into the game folder) reports its own failure.
    return !writeFile(path, m_values).isFailure();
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
    FailureReporter::stepLogger().setGameVersion(version);
}

void LauncherConfigurator::applyNewGameVersion()
{
    setCurrentGameVersion(value(kNewGameVersionKey).toULongLong());
}

bool LauncherConfigurator::UpdateConfigureJson(const QStringList &arguments)
{
    if (arguments.size() <= 1)
        return true;
    if (m_configurePath.isEmpty()) {
        // Not loaded yet: the coming load applies it to what it reads. Loading
        // here and writing after a failed load would replace a damaged
        // configuration by one that holds little more than this version.
        m_pendingLauncherVersion = arguments.at(1);
        return true;
    }
    setValue(kCurrentLauncherVersionKey, arguments.at(1));
    qDebug() << "更改版本成功,版本号：" << arguments.at(1);
    return true;
}

void LauncherConfigurator::logErrorStep(const LaunchStep &step, const ErrorCode &code, const QString &message,
                                        const QString &detail, const QString &url)
{
    FailureReporter::stepLogger().logErrorStep(step, code, message, detail, url);
}

void LauncherConfigurator::logStep(const LaunchStep &step)
{
    FailureReporter::stepLogger().logStep(step);
}

QString LauncherConfigurator::AesEncrypt(const QString &plain)
{
    QString error;
    const QString cipherText = AesCipher::encrypt(plain, &error);
    if (cipherText.isEmpty()) {
        Failure failure = Failure::of(ConfigureLoaded, RuntimeError, QStringLiteral("configure encrypt failed"), error)
                              .tellUser(QStringLiteral("加密出错"), error);
        failure.report = false;
        FailureReporter::report(failure);
    }
    return cipherText;
}

QString LauncherConfigurator::AesDecrypt(const QString &hex)
{
    return AesCipher::decrypt(hex);
}

QString LauncherConfigurator::configServerUrl() const
{
    const QString configured = value(kConfigServerUrlKey);
    return configured.isEmpty() ? kDefaultConfigServerUrl : configured;
}

QString LauncherConfigurator::logServerUrl() const
{
    const QString configured = value(kLogServerUrlKey);
    return configured.isEmpty() ? kDefaultLogServerUrl : configured;
}

} // namespace Orvane
