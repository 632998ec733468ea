// wine/: finding the game under Wine on Linux (prefixes, launchers, registry, drive letters, the running game).
// The game's install record under Wine: read from one prefix, and the
// prefix chosen whose record names the game.
#pragma once

#include <chrono>
#include <string>

#include "platform/install_record.h"

namespace platform::wine {

class WineServers;

// How long a running wineserver may take to answer before user.reg is used;
// it answers in a fraction of a second, and the window waits meanwhile.
inline constexpr std::chrono::milliseconds kWineQueryLimit{5000};

// The game's record in one prefix: from its wineserver when `servers` has
// one for it and it answers in time, else from its user.reg. A Windows path
// comes back mapped to the native path it names in that prefix. It has no
// origin: no prefix was chosen.
InstallRecord ReadInstallRecordIn(const std::string& prefix, const WineServers& servers,
                                  std::chrono::milliseconds limit = kWineQueryLimit);

// `named` (the --prefix option) when not empty; else $WINEPREFIX when set;
// else the first searched prefix whose record names a folder holding the
// game, then the first such prefix that the walk through the home folder
// finds. A record whose folder lacks the game, then one that cannot be
// read, is taken only when nothing better turns up; a user.reg that is no
// registry file at all belongs to no game and is passed over. The record
// comes with its origin, always.
InstallRecord ChoosePrefix(const std::string& named, std::chrono::milliseconds limit = kWineQueryLimit);

// The folder the player picked, an absolute path: a prefix, a folder inside
// one (its drive_c, the game's folder), or the game's folder outside any
// prefix. The nearest folder at or above it that holds a user.reg is taken
// as the prefix, as --prefix takes one. A picked folder that holds the game is the install
// folder, whatever that prefix's record names: the player pointed at it.
// Outside any prefix it is taken without one, and the running-game probe
// then counts the game under every prefix.
InstallRecord ChoosePickedFolder(const std::string& folder, std::chrono::milliseconds limit = kWineQueryLimit);

// For the standard error: the prefix and how it was chosen (a record from
// one of the two above).
std::string DescribeChoice(const InstallRecord& choice);

}  // namespace platform::wine
