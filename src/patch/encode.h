// Makes "bdf1" patches. Block k may copy only from chunk k of the old file,
// but it may write more or less than 1 MiB of the new one: where content
// moved against the old file's 1 MiB grid, the blocks move with it, so it
// is still copied from the chunk that holds it. Both files stream through a
// few MiB, whatever their sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "patch/bdf1.h"
#include "patch/byte_source.h"

namespace patch {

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

enum class MakeStatus {
  Ok,
  OldReadFailed,
  NewReadFailed,
  WriteFailed,
};

// Runs task(0) to task(count - 1), which are independent of each other, and
// returns once all have run.
using RunTasks = std::function<void(std::size_t count, const std::function<void(std::size_t)>& task)>;

struct MakeOptions {
  // Where the searches for matches run; empty: one after another on the
  // caller's thread. The patch is the same, byte for byte, either way.
  RunTasks run_tasks = {};
  // After each block: how many bytes of the new file are done.
  std::function<void(std::uint64_t new_bytes_done)> progress = {};
};

// Streams a whole patch to `patch`: the header, then the blocks, each closed
// by a zero trailer. Both files are hashed as they are read (OLD to its
// end), and the header is written again at the end with the version record
// of both (patch/version_record.h). SourceSize holds the low 32 bits of
// `old_size`.
MakeStatus MakePatch(std::uint64_t old_size, ByteSource& old_file, ByteSource& new_file, PatchSink& patch,
                     const MakeOptions& options = {});

}  // namespace patch
