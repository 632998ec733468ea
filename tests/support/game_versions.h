// Two installations of the game for the publisher's tests, each a folder
// with every game file of the update: the voice archive grows and has a bit
// flipped, the scenario gets a few edits, the glossary's words change and
// the program stays as it was.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "game/update.h"
#include "support/file_contents.h"
#include "support/random_bytes.h"

namespace testing_support {

struct GameFileVersions {
  std::string game_file;
  std::vector<std::uint8_t> released, fresh;
};

inline std::vector<GameFileVersions> TwoGameVersions() {
  const auto text = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  GameFileVersions vpk{std::string(game::kVoiceArchive.game_file), RandomBytes(2'500'000, 1), {}};
  vpk.fresh = vpk.released;
  vpk.fresh[1'234'567] ^= 1;
  vpk.fresh.insert(vpk.fresh.end(), 100'000, 0x5A);
  GameFileVersions scb{std::string(game::kScenario.game_file), RandomBytes(300'000, 2), {}};
  scb.fresh = scb.released;
  std::fill_n(scb.fresh.begin() + 1000, 40, 'x');
  GameFileVersions exe{std::string(game::kExecutable.game_file), RandomBytes(200'000, 3), {}};
  exe.fresh = exe.released;
  const GameFileVersions glossary{std::string(game::kGlossary.game_file), text("old words"), text("new words")};
  return {vpk, scb, exe, glossary};
}

// Writes the released (or the fresh) version of every file into `folder`.
inline void WriteInstallation(const std::filesystem::path& folder, const std::vector<GameFileVersions>& files,
                              bool fresh) {
  std::filesystem::create_directories(folder);
  for (const GameFileVersions& f : files) WriteBytes((folder / f.game_file).string(), fresh ? f.fresh : f.released);
}

}  // namespace testing_support
