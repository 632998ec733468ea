// wine/: finding the game under Wine on Linux (prefixes, launchers, registry, drive letters, the running game).
// Wine prefixes that no launcher's place names: a player who made one by
// hand may keep it anywhere in the home folder. The walk is bounded, as it
// runs before the window shows.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace platform::wine {

// A folder holding both registry files and drive_c, as wineboot makes it.
bool IsWinePrefix(const std::string& folder);

// How many folders below the home the walk looks.
inline constexpr int kHomeSearchDepth = 4;
// How long the walk may take in all; a home on a warm disk takes a small
// fraction of it.
inline constexpr std::chrono::milliseconds kHomeSearchLimit{2000};

struct HomePrefixes {
  std::vector<std::string> prefixes;  // shallowest first, in name order at each depth
  bool cut_short = false;             // the time was up before the walk ended
};

// The prefixes in `home`, at most kHomeSearchDepth folders deep. A hidden
// folder (a cache, the trash, a launcher's own folder searched elsewhere)
// is taken when it is a prefix but never entered; neither is a prefix. A
// link is followed only to a folder inside the home, and each folder is
// entered once however it is reached. `time_is_up` is asked before each
// folder is listed; once it says yes the walk ends with what it found.
HomePrefixes FindHomePrefixes(const std::string& home, const std::function<bool()>& time_is_up);

// The same, ending kHomeSearchLimit after it starts.
HomePrefixes FindHomePrefixes(const std::string& home);

}  // namespace platform::wine
