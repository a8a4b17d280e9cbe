/*
 * Prepares a launcher folder to talk to a running publisher service: it places a 7z command beside
 * the launcher and writes the launcher's encrypted configuration file. install() validates the
 * service URL, creates the folder and links the archiver before touching the configuration, so a
 * failure there leaves the file as it was. Existing values are kept unless the fresh option is
 * set; the service base and the numeric keys are then laid over them. Errors go to m_error through
 * fail(), progress lines to m_messages.
 */
#include "LauncherInstaller.h"

#include "Archiver.h"
#include "config/AesCipher.h"
#include "platform/AtomicFileWriter.h"
#include "platform/Constants.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace OrvanePublisher {

LauncherInstaller::LauncherInstaller(const InstallOptions &options)
    : m_options(options)
{
}

bool LauncherInstaller::install()
{
    const QUrl service(m_options.serviceUrl);
    if (!service.isValid() || service.scheme().isEmpty() || service.host().isEmpty())
        return fail(QStringLiteral("a service URL like http://127.0.0.1:47700 is needed (got \"%1\")")
                        .arg(m_options.serviceUrl));
    if (!QDir().mkpath(m_options.launcherDir))
        return fail(QStringLiteral("cannot create %1").arg(m_options.launcherDir));
    if (!ensureArchiver())
        return false;

    QVariantMap values = startingValues();
    // The launcher appends the endpoint paths to these bases itself.
    const QString base =
        m_options.serviceUrl.endsWith(QLatin1Char('/')) ? m_options.serviceUrl.chopped(1) : m_options.serviceUrl;
    values.insert(Orvane::kConfigServerUrlKey, base);
    values.insert(Orvane::kLogServerUrlKey, base);
    setNumber(&values, Orvane::kPfKey, m_options.pf, QStringLiteral("3"));
    setNumber(&values, Orvane::kChannelIdKey, m_options.channelId, QStringLiteral("7"));
    setNumber(&values, Orvane::kPackageVersionKey, m_options.packageVersion, QStringLiteral("1"));

    const QString path = QDir(m_options.launcherDir).filePath(Orvane::kConfigureFileName);
    QString error;
    if (!writeConfiguration(path, values, &error))
        return fail(error);
    m_messages << QStringLiteral("wrote %1 (service %2, pf %3, channel %4, packageVersion %5)")
                      .arg(path, base, values.value(Orvane::kPfKey).toString(),
                           values.value(Orvane::kChannelIdKey).toString(),
                           values.value(Orvane::kPackageVersionKey).toString());
    return true;
}

QVariantMap LauncherInstaller::startingValues()
{
    const QString path = QDir(m_options.launcherDir).filePath(Orvane::kConfigureFileName);
    // A fresh install, or a first one, starts from an empty map, so only the values set in
    // install() are written.
    if (m_options.fresh || !QFileInfo::exists(path))
        return {};
    QString error;
    const QVariantMap existing = readConfiguration(path, &error);
    // An unreadable file is not an error: its values are dropped and the file is overwritten.
    if (!error.isEmpty())
        m_messages << QStringLiteral("existing %1 is unreadable (%2): writing a new one").arg(path, error);
    return existing;
}

void LauncherInstaller::setNumber(QVariantMap *values, const QString &key, const QString &given,
                                  const QString &fallback)
{
    // Written as JSON numbers, as an installation package writes them.
    if (!given.isEmpty())
        values->insert(key, given.toULongLong());
    else if (!values->contains(key))
        values->insert(key, fallback.toULongLong());
}

QVariantMap LauncherInstaller::readConfiguration(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return {};
    }
    QString cipherError;
    const QString plain = Orvane::AesCipher::decrypt(QString::fromUtf8(file.readAll()), &cipherError);
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(plain.toUtf8(), &parseError);
    // A failed decryption, invalid JSON or a non-object document all end here; the cipher's
    // message is preferred since it names the cause.
    if (plain.isEmpty() || parseError.error != QJsonParseError::NoError || !document.isObject()) {
        *error = cipherError.isEmpty() ? QStringLiteral("not an encrypted JSON object") : cipherError;
        return {};
    }
    return document.object().toVariantMap();
}

bool LauncherInstaller::writeConfiguration(const QString &path, const QVariantMap &values, QString *error)
{
    const QByteArray json = QJsonDocument::fromVariant(values).toJson(QJsonDocument::Indented);
    QString cipherError;
    const QString hex = Orvane::AesCipher::encrypt(QString::fromUtf8(json), &cipherError);
    // An empty result is taken as encryption failure.
    if (hex.isEmpty()) {
        *error = QStringLiteral("encryption failed: %1").arg(cipherError);
        return false;
    }
    // The hex text is passed to AtomicFileWriter::write, which reports its own failure through
    // error.
    return Orvane::AtomicFileWriter::write(path, hex.toUtf8(), error);
}

bool LauncherInstaller::ensureArchiver()
{
    const QString link = QDir(m_options.launcherDir).filePath(QStringLiteral("7z"));
    const QFileInfo info(link);
    // An existing executable "7z" is kept as it is, even if it is not a link.
    if (info.exists() && info.isExecutable())
        return true;
    const Archiver archiver(m_options.archiver);
    if (!archiver.isAvailable())
        return fail(QStringLiteral("no 7-Zip command found to place beside the launcher"));
    // A dangling link (exists() is false for it) is replaced as well.
    if (info.isSymLink() || info.exists())
        QFile::remove(link);
    // QFile::link does not replace an existing entry, which is why any old one was removed first.
    if (!QFile::link(archiver.program(), link))
        return fail(QStringLiteral("cannot link %1 to %2").arg(link, archiver.program()));
    m_messages << QStringLiteral("linked %1 -> %2").arg(link, archiver.program());
    return true;
}

bool LauncherInstaller::fail(const QString &message)
{
    // Returns false so callers can write "return fail(...)" in one step.
    m_error = message;
    return false;
}

} // namespace OrvanePublisher
