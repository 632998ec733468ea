// The proof of one patch: applied, as the patcher applies it, to a copy of
// the released file, which must then be the new file byte for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "publish/failure.h"
#include "publish/progress.h"

namespace publish {

// Applies `patch` to `copy` (of `old_size` bytes), a copy of the released
// `file`.
std::optional<Failure> ApplyToCopy(const std::string& copy, const std::string& patch, const std::string& file,
                                   std::uint64_t old_size, Progress& progress);

// The patched `copy` of `file` holds what `new_path` holds.
std::optional<Failure> CompareWithNew(const std::string& copy, const std::string& new_path, const std::string& file);

}  // namespace publish
