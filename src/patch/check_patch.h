// Checks a made patch the way the patcher will read it: decoded against the
// old file with the patcher's own decoder, the output compared with the new
// file as it comes.
#pragma once

#include <cstdint>

#include "patch/bdf1.h"
#include "patch/byte_source.h"
#include "patch/decode.h"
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
}  // namespace patch
