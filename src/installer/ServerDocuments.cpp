#include "installer/ServerDocuments.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QVariant>

namespace Orvane {

std::optional<ServerConfig> ServerDocuments::parseServerConfig(const QByteArray &json)
{
    const QJsonObject data = QJsonDocument::fromJson(json).object().value(QStringLiteral("data")).toObject();
    bool complete = true;
    const auto text = [&data, &complete](const char *group, const char *member) {
        const QJsonValue value = data.value(QLatin1String(group)).toObject().value(QLatin1String(member));
        complete = complete && value.isString();
        return value.toString();
    };
    ServerConfig config;
    config.launcherCdnUrl = text("launcher", "launcher_cdn_url");
    config.gameCdnUrl = text("game", "game_cdn_url");
    config.backgroundUrl = text("channel", "background_url");
    config.userAgreementUrl = text("channel", "user_agreement_url");
    config.privacyPolicyUrl = text("channel", "privacy_policy_url");
    if (!complete)
        return std::nullopt;
    return config;
}

QString ServerDocuments::launcherPackageVersion(const QByteArray &json)
{
    // The text travels on: into every manifest request and to the updater as
    // an argument. Only a plain version number does, which also keeps the
    // unsigned comparison with the installed version meaningful.
    static const QRegularExpression number(QStringLiteral("^[0-9]{1,18}$"));
    const QString text =
        QJsonDocument::fromJson(json).object().value(QStringLiteral("packageVersion")).toVariant().toString();
    return number.match(text).hasMatch() ? text : QString();
}

} // namespace Orvane
