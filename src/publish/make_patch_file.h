// Making a patch file from two open files, as bdfdiff and bdfupdate both do:
// the encoder on every core, its progress heard as it goes, its failures in
// one line each.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "patch/check_patch.h"

#include "platform/files.h"
#include "platform/worker_pool.h"

namespace publish {

// The patcher streams a patch, but other decoders load one whole and count
// its size in a signed 32-bit number.
inline constexpr std::uint64_t kMaxPatchSize = 0x7FFFFFFF;

// A file open for reading and the name it was given by.
struct NamedFile {
  platform::File& file;
  const std::string& path;
};

struct MadePatch {
  std::uint64_t size = 0;  // the patch's bytes, when made
  std::string error;       // why not, in one line; empty when made
};

// Writes the patch that turns `old_file` (of `old_size` bytes) into
// `new_file`, both read from where they stand, into `patch`'s temporary
// file, the encoder's work spread over `pool`. `progress` hears how much of
// the new file is done, and `written` (when set) where each block lies once
// it is in the file, for a patch::BlockCheck. A patch of kMaxPatchSize bytes
// or more is refused.
MadePatch MakePatchFile(NamedFile old_file, std::uint64_t old_size, NamedFile new_file, platform::Replacement& patch,
                        const std::string& patch_path, platform::WorkerPool& pool,
                        const std::function<void(std::uint64_t done)>& progress,
                        const std::function<void(const patch::PatchBlock&)>& written = {});

}  // namespace publish
