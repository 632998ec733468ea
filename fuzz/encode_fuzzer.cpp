// Makes a patch between an old file and a new one built from it by the
// input's edits, once with every task on this thread and once as bdfdiff
// makes it (searches on a pool's threads, each block's parse beside the next
// blocks' searches), then decodes it with the patcher's decoder and checks
// it both ways the tools do, whole on one thread and block by block on the
// pool as bdfdiff does: whatever the files, the two patches must be the
// same byte for byte, rebuild the new file exactly and carry its version
// record. The edits move content across the 1 MiB chunk lines (inserts,
// deletes, moves), so blocks are realigned; bytes that read as record kinds
// are common in both files.
//
// Input: two bytes of old size (15 bits, counted in bytes or, with the top
// bit set, in 128-byte units), one byte of old content kind, then edits of
// 6 bytes each: kind, a 16-bit position, a 16-bit length, a byte.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "patch/decode.h"
#include "patch/check_patch.h"
#include "platform/worker_pool.h"
#include "publish/pool_tasks.h"
#include "support/memory_patch.h"

namespace {

using patch::kBlockSize;
using patch::kChunkSize;
using Buffer = std::vector<std::uint8_t>;

// Three blocks show every way a block can end and move; larger files only
// repeat that, slower.
constexpr std::size_t kMaxSize = 2 * kBlockSize + kBlockSize / 8;

Buffer OldFile(std::size_t size, std::uint8_t kind) {
  Buffer b(size);
  std::uint64_t state = 0x9E3779B97F4A7C15ull * (kind + 1);
  for (std::size_t i = 0; i < size; ++i) {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    switch (kind % 4) {
      case 0: b[i] = static_cast<std::uint8_t>(state); break;  // no repeats
      case 1: b[i] = state % 3 == 0 ? patch::CopyRecord : patch::DataRecord; break;
      case 2: b[i] = static_cast<std::uint8_t>(i / 4096 % 2 ? 0 : state); break;  // runs of zeros
      default: b[i] = static_cast<std::uint8_t>("tavok voice "[i % 12] ^ (state % 16 == 0)); break;
    }
  }
  return b;
}

// The maker's tasks on three threads, as bdfdiff runs them: enough for a
// block's parse beside search pieces on the other two. More only add time
// (every thread bumps the same coverage counters). One pool for the whole
// run, so an input costs no thread starts.
const patch::MakeOptions& Threaded() {
  static platform::WorkerPool pool(3);
  static const patch::MakeOptions options = publish::TasksOn(pool);
  return options;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::size_t unit = data[1] & 0x80 ? 128 : 1;
  const std::size_t old_size = std::min<std::size_t>((data[0] | ((data[1] & 0x7F) << 8)) * unit, kMaxSize);
  const Buffer old_file = OldFile(old_size, data[2]);

  // Each edit takes a stretch of the old file (from a cursor that the edits
  // move) or makes new bytes; lengths reach past a record's 64 KiB.
  Buffer new_file;
  std::size_t cursor = 0;
  for (std::size_t at = 3; at + 6 <= size && new_file.size() < kMaxSize; at += 6) {
    const std::uint8_t kind = data[at];
    const std::size_t where = (data[at + 1] | (data[at + 2] << 8)) * std::size_t{64};
    const std::size_t scale = (kind >> 4) + 1u;
    const std::size_t length =
        std::min<std::size_t>((data[at + 3] | (data[at + 4] << 8)) * scale, kMaxSize - new_file.size());
    const std::uint8_t byte = data[at + 5];
    switch (kind % 5) {
      case 0:  // old bytes from the cursor on
      case 1: {
        const std::size_t from = std::min(cursor, old_file.size());
        const std::size_t n = std::min(length, old_file.size() - from);
        new_file.insert(new_file.end(), old_file.begin() + static_cast<std::ptrdiff_t>(from),
                        old_file.begin() + static_cast<std::ptrdiff_t>(from + n));
        cursor = from + n;
        break;
      }
      case 2:  // old bytes skipped
        cursor += length;
        break;
      case 3:  // the cursor moves elsewhere
        cursor = where;
        break;
      default:  // new bytes
        new_file.insert(new_file.end(), length, byte);
        for (std::size_t i = new_file.size() - length; i < new_file.size(); i += 7)
          new_file[i] ^= static_cast<std::uint8_t>(i);
        break;
    }
  }

  const Buffer patch = testing_support::MakePatch(old_file, new_file);
  const testing_support::PatchWithBlocks threaded =
      testing_support::MakePatchWithBlocks(old_file, new_file, Threaded());
  if (threaded.patch != patch) std::abort();
  testing_support::MemoryChunkSource chunks(old_file);
  testing_support::VectorOutput out;
  static auto chunk = std::make_unique<std::array<std::uint8_t, kChunkSize>>();
  if (testing_support::DecodeBody(patch, chunks, out, *chunk) != patch::DecodeStatus::Ok) std::abort();
  if (out.data != new_file) std::abort();
  testing_support::MemorySource old_source(old_file), new_source(new_file);
  if (testing_support::CheckPatch(patch, old_file.size(), old_source, new_source) != patch::CheckStatus::Ok)
    std::abort();
  if (testing_support::CheckPatchBlocks(patch, old_file.size(), old_file, new_file, threaded.blocks,
                                        Threaded().start_task) != patch::CheckStatus::Ok)
    std::abort();
  return 0;
}
