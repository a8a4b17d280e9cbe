#pragma once

#include <functional>

namespace Orvane {

// Whether the machine is online, as the download engine's network watch sees
// it. By default Qt's network configuration manager answers (true while a
// non-loopback interface is up; it refreshes on its own poll period). Tests
// install a probe of their own to take the network away and give it back.
class NetworkStatus
{
public:
    using Probe = std::function<bool()>;

    static bool isOnline();
    // An empty probe restores the default.
    static void setProbe(Probe probe);

private:
    static bool systemIsOnline();
};

} // namespace Orvane
