// The old file's chunks read and hashed one ahead on a second thread: while
// block k is decoded and written, chunk k + 1 is read and hashed, so the
// target's read and hash take no time from the block loop. Without a
// worker, each chunk is read when it is asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "apply/apply_timings.h"
#include "patch/bdf1.h"
#include "patch/content_hash.h"
#include "patch/decode.h"
#include "patch/source_chunks.h"
#include "platform/file_bytes.h"
#include "platform/files.h"
#include "platform/worker.h"

namespace apply {

class ReadAheadChunks final : public patch::ChunkSource {
 public:
  static constexpr std::size_t kBufferSize = 2 * patch::kChunkSize;

  // Reads `file` (a handle of this reader's own) into the two chunks of
  // `buffers` on `worker`, or without one each chunk when it is asked for,
  // on this thread; with `hash`, every byte read is hashed too.
  // `timings` (when set) hears the time spent reading and waiting.
  ReadAheadChunks(platform::File file, patch::ContentHash* hash, std::span<std::uint8_t, kBufferSize> buffers,
                  platform::Worker* worker, ApplyTimings* timings = nullptr);
  ~ReadAheadChunks() { Close(); }
  ReadAheadChunks(const ReadAheadChunks&) = delete;
  ReadAheadChunks& operator=(const ReadAheadChunks&) = delete;

  // The chunk the worker has ready (or, without one, just read), in this
  // reader's own buffers; it stays valid until the next call.
  std::optional<patch::Chunk> NextChunk(std::span<std::uint8_t, patch::kChunkSize> unused) override;

  // Reads what the block loop left unread, so the hash covers the whole
  // file; `each_chunk` (when set) runs after every chunk that held bytes,
  // with the bytes read here so far.
  bool ReadRest(const std::function<void(std::uint64_t)>& each_chunk = {});

  // Waits for the worker and closes the file: nothing of it is in use after.
  void Close();
  // The system's code for a failed read.
  int Error() const { return error_; }

 private:
  std::span<std::uint8_t, patch::kChunkSize> Buffer(int index) {
    return buffers_.subspan(static_cast<std::size_t>(index) * patch::kChunkSize).first<patch::kChunkSize>();
  }
  // Starts reading the next chunk into buffer `ahead_`.
  void StartReading();
  // Reads and hashes one chunk into `chunk`, timed; what the task runs.
  // Keeps the count read, or the error; false on a read error.
  bool ReadInto(std::span<std::uint8_t, patch::kChunkSize> chunk);
  // Waits for the read in hand; false when it failed.
  bool Settle();

  platform::File file_;
  platform::FileBytesFromStart bytes_{file_};
  patch::ContentHash* hash_;
  std::span<std::uint8_t, kBufferSize> buffers_;
  platform::Worker* worker_;
  ApplyTimings* timings_;
  int ahead_ = 0;         // the buffer being read into
  bool reading_ = false;  // a read is in the worker's hands
  // Set by the task, seen after the worker is waited for.
  bool read_ok_ = true;
  std::size_t last_read_ = 0;
  int error_ = 0;
};

}  // namespace apply
