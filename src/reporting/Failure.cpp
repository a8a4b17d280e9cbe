/*
 * Builds Failure records for a failed launch step. It registers the launcher's types with Qt's
 * meta-type system under both the plain and the namespaced name, so queued signals that use either
 * spelling resolve.
 */
#include "reporting/Failure.h"

namespace Orvane {

Failure Failure::of(LaunchStep step, ErrorCode code, const QString &message, const QString &detail, const QString &url)
{
    Failure failure;
    failure.step = step;
    failure.code = code;
    failure.message = message;
    failure.detail = detail;
    failure.url = url;
    return failure;
}

// Returns the same object, so a user message can be chained onto Failure::of.
Failure &Failure::tellUser(const QString &title, const QString &text, Dialogs::Kind kind)
{
    userTitle = title;
    userText = text;
    userKind = kind;
    return *this;
}

void registerLauncherTypes()
{
    qRegisterMetaType<ErrorCode>("ErrorCode");
    qRegisterMetaType<ErrorCode>("Orvane::ErrorCode");
    qRegisterMetaType<GameStatus>("GameStatus");
    qRegisterMetaType<GameStatus>("Orvane::GameStatus");
    qRegisterMetaType<LaunchStep>("LaunchStep");
    qRegisterMetaType<LaunchStep>("Orvane::LaunchStep");
    qRegisterMetaType<Failure>("Failure");
    qRegisterMetaType<Failure>("Orvane::Failure");
}

} // namespace Orvane
