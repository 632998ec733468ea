// One game file's patch in the update, made from its two versions and read
// back to tell whether the file changed at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/worker_pool.h"
#include "publish/failure.h"
#include "publish/progress.h"

namespace publish {

// What the closing table tells of one game file.
struct FileReport {
  std::string file;
  std::uint64_t old_size = 0, new_size = 0, patch_size = 0;
  double seconds = 0;
  bool unchanged = false;  // the two versions are one: nothing to prove
};

// Makes the patch `patch` of `old_path` into `new_path` for `report.file`,
// filling in its sizes and whether it changed.
std::optional<Failure> MakeUpdatePatch(const std::string& old_path, const std::string& new_path,
                                       const std::string& patch, platform::WorkerPool& pool, Progress& progress,
                                       FileReport& report);

}  // namespace publish
