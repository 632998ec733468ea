// posix/: Linux itself (files, paths, processes, xdg-open), as any program uses it; nothing here knows of Wine.
// OpenDocument with the time xdg-open gets to report a failure given, so
// tests can make every verdict come from the opener's exit.
#pragma once

#include <chrono>
#include <string>

namespace platform::posix {

// How long xdg-open gets to report a failure before it counts as started.
inline constexpr std::chrono::milliseconds kVerdictWindow{2000};

// Opens `path` with xdg-open; an opener still running after `verdict_window`
// counts as having the document open.
bool OpenDocument(const std::string& path, std::chrono::milliseconds verdict_window);

}  // namespace platform::posix
