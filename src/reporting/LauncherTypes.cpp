/*
 * Registers the launcher's enums and Failure with Qt's meta-type system under both plain and
 * namespaced names, so either spelling works in queued connections.
 */
#include "reporting/LauncherTypes.h"

#include "reporting/Failure.h"

namespace Orvane {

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
