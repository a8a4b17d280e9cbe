/*
 * Gives GUI tests their own home and XDG folders under a temporary directory, and records dialogs
 * instead of showing them. The constructor creates the folders and exports the environment
 * variables before any code reads them. loadInstallation fills in the keys an installation needs
 * and passes them to loadConfig. loadConfig writes the encrypted file beside the test executable
 * and asks the configurator singleton to reload it. Pending saves are waited for first, so a
 * background save cannot overwrite the freshly written file.
 */
#include "UiFixture.h"

#include "config/AesCipher.h"
#include "config/LauncherConfigurator.h"
#include "platform/Constants.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>

UiFixture::UiFixture()
{
    const QDir root(m_dir.path());
    for (const char *sub : {"config", "data", "cache", "runtime"})
        root.mkpath(QString::fromLatin1(sub));
    // Owner-only permissions on the runtime folder, since Qt warns about an XDG_RUNTIME_DIR open
    // to others.
    QFile::setPermissions(root.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", m_dir.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", root.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", root.filePath("data").toUtf8());
    qputenv("XDG_CACHE_HOME", root.filePath("cache").toUtf8());
    qputenv("XDG_RUNTIME_DIR", root.filePath("runtime").toUtf8());

    Orvane::Dialogs::setPresenter([this](const Orvane::Dialogs::Message &message) {
        dialogs.append(message);
        // A question is answered with answerYes; every other kind of message returns true.
        return message.kind == Orvane::Dialogs::Kind::Question ? answerYes : true;
    });
}

UiFixture::~UiFixture()
{
    Orvane::Dialogs::setPresenter(nullptr);
    // The destructor waits for pending saves so none is still writing after the temporary
    // directory is deleted.
    Orvane::LauncherConfigurator::instance()->waitForPendingSaves();
}

bool UiFixture::loadConfig(const QJsonObject &values)
{
    auto *config = Orvane::LauncherConfigurator::instance();
    config->waitForPendingSaves();
    QFile file(QCoreApplication::applicationDirPath() + QLatin1Char('/') + Orvane::kConfigureFileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(Orvane::AesCipher::encrypt(QString::fromUtf8(QJsonDocument(values).toJson())).toUtf8());
    file.close();
    return config->load() == Orvane::Success;
}

bool UiFixture::loadInstallation(const QString &serviceUrl, const QString &installDir, const QString &launcherVersion,
                                 const QJsonObject &extra)
{
    QJsonObject values{{"pf", "3"},
                       {"channel_id", "7"},
                       {"configServerUrl", serviceUrl},
                       {"logServerUrl", serviceUrl},
                       {"gameInstallDir", installDir},
                       {"currentLauncherVersion", launcherVersion}};
    // Keys in extra replace the defaults above; for example, an extra gameInstallDir wins over
    // installDir.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        values.insert(it.key(), it.value());
    return loadConfig(values);
}

QStringList UiFixture::dialogTexts() const
{
    QStringList texts;
    for (const auto &message : dialogs)
        texts << message.text;
    return texts;
}
