// The game's install record as Wine keeps it in a prefix's user.reg, for
// fixtures: the names from src/game, the layout as Wine 8 writes it.
#pragma once

#include <string>

#include "game/game.h"

namespace testing_support {

// The record's key below the user's root, as reg names it.
inline std::string RecordKey() { return std::string(game::kInstallKey) + "\\" + std::string(game::kInstallSection); }

// A value line of the record: its name, "=" and `data` as the file holds it.
inline std::string RecordLine(const std::string& data) {
  std::string line = "\"";
  line.append(game::kInstallValue).append("\"=").append(data);
  return line;
}

// A user.reg whose record section holds `our_lines`; a section header
// doubles each "\" of the key.
inline std::string UserRegWithRecord(const std::string& our_lines) {
  std::string section;
  for (const char c : RecordKey()) section += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n\n[" +
         section + "] 1712345800\n#time=1da8c3e0b5a4000\n" + our_lines + "\n";
}

}  // namespace testing_support
