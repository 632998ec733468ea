// A file of the update copied into place through the platform's one copy
// (which shares disk blocks where the drive can), its failure in one line.
#pragma once

#include <optional>
#include <string>

#include "platform/files.h"
#include "publish/failure.h"

namespace publish {

// Copies `from` to the new file `to`, which appears whole or not at all.
// A scratch copy passes {.flushed = false}.
std::optional<Failure> CopyFile(const std::string& from, const std::string& to,
                                const platform::CopyOptions& options = {});

}  // namespace publish
