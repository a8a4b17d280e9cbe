#include "reporting/Failure.h"

namespace Orvane {

Failure Failure::of(LaunchStep step, ErrorCode code, const QString &message, const QString &detail,
                    const QString &url)
{
    Failure failure;
    failure.step = step;
    failure.code = code;
    failure.message = message;
    failure.detail = detail;
    failure.url = url;
    return failure;
}

Failure &Failure::tellUser(const QString &title, const QString &text, Dialogs::Kind kind)
{
    userTitle = title;
    userText = text;
    userKind = kind;
    return *this;
}

} // namespace Orvane
