// Checks a made patch the way the patcher will read it: decoded against the
// old file with the patcher's own decoder, the output compared with the new
// file as it comes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "patch/bdf1.h"
#include "patch/byte_source.h"
#include "patch/decode.h"
#include "patch/encode.h"
#include "patch/patch_cursor.h"

namespace patch {

enum class CheckStatus {
  Ok,
  WrongHeader,  // not "bdf1", or no version record of the old file's size
  Damaged,      // the decoder refused the body
  ReadFailed,   // the old or the new file could not be read
  Differs,      // the patch decodes to something other than the new file
};

// Decodes `patch` (standing at its start) against the old file with the
// patcher's own decoder and compares the result, as it comes, with the new
// file; the version record must describe the new file as decoded.
// `records` (when given) receives how many records the patch holds;
// `progress` (when set) hears, after each block, how many bytes of the new
// file are checked.
CheckStatus CheckPatch(PatchCursor& patch, std::uint64_t old_size, ByteSource& old_file, ByteSource& new_file,
                       std::uint64_t* records = nullptr, const Progress& progress = {});

// A file read at any offset, by several tasks at once.
class SharedReader {
 public:
  virtual ~SharedReader() = default;
  // Fills `buffer` with the bytes from `offset` on: fewer than its size only
  // at the end. Nothing when the read fails.
  virtual std::optional<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) const = 0;
};

// Where a block of a patch ends: in the patch (its trailer included) and in
// the new file it writes. Each block begins where the one before ends, the
// first after the header and at the new file's start.
struct PatchBlock {
  std::uint64_t patch_end = 0;
  std::uint64_t new_end = 0;
};

// The same check as CheckPatch, spread over the caller's threads (`run`)
// for a patch of `patch_size` bytes whose maker tells where its blocks lie
// (`blocks`): each block decoded by the patcher's own block decoder against
// its chunk of the old file and compared with its part of the new file, and
// each found to end where the decoder's loop would end it, the last at the
// patch's end. The new file, read once more front to back, must be what the
// version record describes and end with the last block. `progress` hears,
// every few blocks, how many bytes of the new file are checked.
CheckStatus CheckPatchBlocks(const SharedReader& patch, std::uint64_t patch_size, std::uint64_t old_size,
                             const SharedReader& old_file, const SharedReader& new_file,
                             std::span<const PatchBlock> blocks, const RunTasks& run, std::uint64_t* records = nullptr,
                             const Progress& progress = {});
}  // namespace patch
