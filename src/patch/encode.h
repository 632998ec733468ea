// Makes "bdf1" patches. Block k of the new file may copy only from chunk k of
// the old one, so each 1 MiB block is matched against an index of its own
// chunk; both files are streamed one megabyte at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "patch/bdf1.h"
#include "patch/byte_source.h"
#include "patch/patch_cursor.h"

namespace bdf1 {

using Buffer = std::vector<std::uint8_t>;

// Where the patch goes. False when the bytes could not all be written.
class PatchSink {
 public:
  virtual ~PatchSink() = default;
  // Appends.
  virtual bool Write(Bytes bytes) = 0;
  // Writes the header again over the first kHeaderSize bytes, once the whole
  // patch is written and the version record is known.
  virtual bool RewriteHeader(Bytes header) = 0;
};

class VectorSink final : public PatchSink {
 public:
  bool Write(Bytes bytes) override {
    data.insert(data.end(), bytes.begin(), bytes.end());
    return true;
  }
  bool RewriteHeader(Bytes header) override {
    if (data.size() < header.size()) return false;
    std::copy(header.begin(), header.end(), data.begin());
    return true;
  }
  Buffer data;
};

// Turns one new block into records against one old chunk. Holds the chunk's
// index, so one encoder is reused for every block of a file.
class BlockEncoder {
 public:
  // The chunk is indexed by kWindow-byte windows every kStride bytes, so
  // every common run of kWindow + kStride - 1 bytes contains an indexed one.
  static constexpr std::size_t kWindow = 16;
  static constexpr std::size_t kStride = 8;
  // Shorter common runs stay in data records: each record is one write call
  // when the patch is applied, and a short copy saves only a few bytes.
  static constexpr std::size_t kMinCopy = 32;
  static_assert(kWindow + kStride - 1 <= kMinCopy, "every run of kMinCopy bytes must be found");

  BlockEncoder();
  ~BlockEncoder();
  BlockEncoder(const BlockEncoder&) = delete;
  BlockEncoder& operator=(const BlockEncoder&) = delete;

  // Appends to `records` the copy and data records that write `new_block`
  // (at most 1 MiB) from `chunk`. No BlockEnd, no trailer.
  void Encode(Chunk chunk, Bytes new_block, Buffer& records);

 private:
  struct Index;
  std::unique_ptr<Index> index_;
};

enum class MakeStatus {
  Ok,
  OldReadFailed,
  NewReadFailed,
  WriteFailed,
};

// Streams a whole patch to `patch`: the header, then one block per MiB of the
// new file, each closed by a zero trailer. Both files are hashed as they are
// read (OLD to its end), and the header is written again at the end with
// the version record of both (patch/integrity.h). SourceSize holds the low
// 32 bits of `old_size`.
MakeStatus MakePatch(std::uint64_t old_size, ByteSource& old_file, ByteSource& new_file,
                     PatchSink& patch);

// The same for files held in memory.
Buffer MakePatch(Bytes old_file, Bytes new_file);

}  // namespace bdf1
