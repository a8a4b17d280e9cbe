#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace Orvane {

// What the configuration server's reply carries: where the launcher's and
// the game's CDN folders are and which pages to show.
struct ServerConfig
{
    QString launcherCdnUrl;
    QString gameCdnUrl;
    QString backgroundUrl;
    QString userAgreementUrl;
    QString privacyPolicyUrl;
};

// Reading the two small documents besides the manifest. Pure functions.
class ServerDocuments
{
public:
    // All five strings of the reply, or nothing when any of them is absent or
    // not a JSON string (an empty string is present: the configuration store
    // then keeps its previous value).
    static std::optional<ServerConfig> parseServerConfig(const QByteArray &json);

    // "packageVersion" of the launcher version file as text: the number 12
    // and the string "12" both give "12"; null when absent or not a whole
    // number of at most 18 digits (a fraction, a sign, other text).
    static QString launcherPackageVersion(const QByteArray &json);
};

} // namespace Orvane
