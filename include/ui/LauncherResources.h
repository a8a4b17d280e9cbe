#pragma once

namespace Orvane {

// The launcher's pictures and settings page are compiled into the UI library;
// a static library's resources must be registered explicitly before use.
// Safe to call more than once.
void ensureLauncherResources();

} // namespace Orvane
