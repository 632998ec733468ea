// wine/: finding the game under Wine on Linux (prefixes, launchers, registry, drive letters, the running game).
// What game launchers' own configuration files say about where their Wine
// prefixes are. Each reader is strict and small: a file that is damaged or
// not laid out as the launcher writes it gives nothing. Pure: text in,
// absolute paths out. Lutris and Heroic take a prefix that starts with "~"
// or "~/" as one in the home folder; `home` is that folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::wine {

// A Lutris game configuration (games/<slug>-<time>.yml): its `game: prefix:`.
std::optional<std::string> LutrisGamePrefix(std::string_view yaml_text, const std::string& home);

// Bottles' data.yml: the folder chosen for bottles (`custom_bottles_path`).
std::optional<std::string> BottlesCustomPath(std::string_view yaml_text);

// A Heroic game configuration (GamesConfig/<app>.json): the `winePrefix` of
// each game it holds, in the file's order.
std::vector<std::string> HeroicWinePrefixes(std::string_view json_text, const std::string& home);

}  // namespace platform::wine
