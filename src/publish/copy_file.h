// A file of the update copied into place, through the platform's one copy.
#pragma once

#include <optional>
#include <string>

#include "publish/failure.h"

namespace publish {

// Copies `from` to the new file `to`, which appears whole or not at all.
std::optional<Failure> CopyFile(const std::string& from, const std::string& to);

}  // namespace publish
