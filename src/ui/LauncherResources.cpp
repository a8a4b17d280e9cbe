#include "ui/LauncherResources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initLauncherResourceCollection()
{
    Q_INIT_RESOURCE(resources);
}

namespace Orvane {

void ensureLauncherResources()
{
    static const bool initialised = (initLauncherResourceCollection(), true);
    Q_UNUSED(initialised)
}

} // namespace Orvane
