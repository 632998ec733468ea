// An installation of the game as the publisher hands it to bdfupdate: a
// folder with every game file the update brings to a new version.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "game/update.h"
#include "publish/failure.h"

namespace publish {

struct Installation {
  // One path per row of game::kUpdateFiles, in its order, with the letter
  // case the installer wrote.
  std::vector<std::string> files;

  const std::string& FileOf(std::size_t row) const { return files[row]; }
};

// The update's game files, the patched ones first: the order bdfupdate
// checks, makes and reports them in.
std::vector<std::size_t> RowsInUpdateOrder();

// Finds every game file of the update in `folder`; a folder holding none of
// them is no installation, one lacking some names the first.
std::optional<Failure> CheckInstallation(const std::string& folder, Installation& found);

}  // namespace publish
