// wine/: finding the game under Wine on Linux (prefixes, launchers, registry, drive letters, the running game).
// Where the Wine prefix that holds the game is looked for. Players keep it
// in the default prefix or in one a game launcher made (Lutris, Bottles,
// Steam's Proton, PlayOnLinux, winetricks), each in places of its own;
// which one holds the game is install_record.h's to tell.
#pragma once

#include <string>
#include <vector>

namespace platform::wine {

// The prefixes that exist for the home folder `home`, in the order they are
// searched: ~/.wine; Lutris's ~/Games/<name> and the prefixes one level
// deeper (~/Games/<store>/<slug>); the prefix each Lutris game configuration
// names; Heroic's (those its game configurations name, then its default
// folder); Bottles' bottles (its own install, then its Flatpak, each also in
// the custom folder its data.yml names); the Proton prefixes
// compatdata/<id>/pfx of every Steam library (Steam's four usual homes, then
// the libraries their libraryfolders.vdf lists); PlayOnLinux's prefixes;
// the prefixes made by hand beside the default one (~/.wine-<name>,
// ~/.wine_<name>); winetricks' (~/.local/share/wineprefixes/<name>). Each
// folder once.
std::vector<std::string> PrefixSearchList(const std::string& home);

// The places above as a player knows them, for telling where the search
// looked ("~/.wine*" stands for the default prefix and those beside it).
inline constexpr const char* kSearchedPlaces[] = {"~/.wine*", "~/Games", "Lutris",      "Heroic",
                                                  "Bottles",  "Steam",   "PlayOnLinux", "winetricks"};

}  // namespace platform::wine
