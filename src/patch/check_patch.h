// Checks a made patch the way the patcher will read it: decoded against the
// old file with the patcher's own decoder, the output compared with the new
// file as it comes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "patch/bdf1.h"
#include "patch/byte_source.h"
#include "patch/content_hash.h"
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

// The same check as CheckPatch, block by block as the maker writes them:
// each block, once in the patch, decoded on a task of its own (`start`;
// empty: when its slot is needed again) by the patcher's own block decoder
// against its chunk of the old file and compared with its part of the new
// file, and found to end where the decoder's loop would end it; the bytes
// compared are hashed in order. Once the last block is written and the
// header rewritten, Finish checks the header, the last block's end at the
// patch's end, and the new file: what the version record describes, ending
// with the last block. A few blocks are checked at a time: the maker waits
// in Add for the oldest of them.
class BlockCheck {
 public:
  BlockCheck(const SharedReader& patch, std::uint64_t old_size, const SharedReader& old_file,
             const SharedReader& new_file, StartTask start = {});
  ~BlockCheck();
  BlockCheck(const BlockCheck&) = delete;
  BlockCheck& operator=(const BlockCheck&) = delete;

  // The next block is in the patch, to `block`'s ends.
  void Add(const PatchBlock& block);
  // Every block is added and the patch, its header rewritten, is
  // `patch_size` bytes. `records` (when given) receives how many records it
  // holds; `progress` hears, as the last checks end, how many bytes of the
  // new file are checked.
  CheckStatus Finish(std::uint64_t patch_size, std::uint64_t* records = nullptr, const Progress& progress = {});

 private:
  struct Slot;
  void Check(Slot& slot);
  void HashInOrder(std::unique_lock<std::mutex>& lock);
  void Take(Slot& slot, std::optional<std::uint64_t> last_at_patch_size);

  const SharedReader& patch_;
  const std::uint64_t old_size_;
  const SharedReader& old_file_;
  const SharedReader& new_file_;
  const StartTask start_;
  std::vector<std::unique_ptr<Slot>> slots_;
  // Where the next block begins.
  std::uint64_t patch_at_ = kHeaderSize;
  std::uint64_t new_at_ = 0;
  std::uint64_t added_ = 0;
  // What the blocks taken so far came to.
  CheckStatus status_ = CheckStatus::Ok;
  std::uint64_t records_ = 0;
  // The compared bytes of blocks [0, hashed_) are in hash_; one task at a
  // time hashes (`hashing_`), the blocks checked after the ones it has.
  std::mutex mutex_;
  std::condition_variable hashed_signal_;
  std::uint64_t hashed_ = 0;
  bool hashing_ = false;
  ContentHash hash_;
};

// A whole patch of `patch_size` bytes, whose maker told where its blocks lie
// (`blocks`), checked as BlockCheck does, the blocks' tasks on `start`.
CheckStatus CheckPatchBlocks(const SharedReader& patch, std::uint64_t patch_size, std::uint64_t old_size,
                             const SharedReader& old_file, const SharedReader& new_file,
                             std::span<const PatchBlock> blocks, const StartTask& start = {},
                             std::uint64_t* records = nullptr, const Progress& progress = {});
}  // namespace patch
