/*
 * Checks that a folder holds the game files the update works on and records where each one lies.
 * The table of update files drives both functions: one puts its row numbers in update order, the
 * other visits them in that order but stores each path under its own row.
 */
#include "publish/installation.h"

#include <iterator>

#include "platform/files.h"
#include "platform/resolve_path.h"
#include "publish/paths.h"

namespace publish {

std::vector<std::size_t> RowsInUpdateOrder() {
  std::vector<std::size_t> rows;
  // One pass per kind of supply, so rows of the same kind keep their table order.
  for (const game::Supply supply : {game::Supply::Patch, game::Supply::Copy}) {
    for (std::size_t row = 0; row < std::size(game::kUpdateFiles); ++row) {
      if (game::kUpdateFiles[row].supply == supply) rows.push_back(row);
    }
  }
  return rows;
}

std::optional<Failure> CheckInstallation(const std::string& folder, Installation& found) {
  if (!platform::IsFolder(folder)) return Failure{Quoted(folder) + " is no folder"};
  // Sized up front because the rows are not visited in table order; this also drops paths from an
  // earlier call.
  found.files.assign(std::size(game::kUpdateFiles), std::string());
  std::vector<std::string> names, missing;
  for (const std::size_t row : RowsInUpdateOrder()) {
    const std::string name(game::kUpdateFiles[row].game_file);
    found.files[row] = platform::ResolvePath(Join(folder, name));
    names.push_back(name);
    if (!platform::IsPlainFile(found.files[row])) missing.push_back(name);
  }
  if (missing.size() == names.size()) {
    return Failure{Quoted(folder) + " is not an installation of the game (no " + Listed(names, " or ") + ")"};
  }
  // Names were collected in update order, so a missing patched file is named before a missing
  // copied one.
  if (!missing.empty()) return Failure{Quoted(Join(folder, missing.front())) + " is missing"};
  return std::nullopt;
}

}  // namespace publish
