/*
 * Hands out the old file's chunks in order from two buffers that swap roles: the caller uses one
 * while the worker fills the other. The worker leaves its results in plain members, so Settle must
 * come before they are read or another read starts. Without a worker, buffer 0 serves every read.
 */
#include "apply/read_ahead.h"

#include <utility>

namespace apply {

using patch::kChunkSize;

ReadAheadChunks::ReadAheadChunks(platform::File file, patch::ContentHash* hash,
                                 std::span<std::uint8_t, kBufferSize> buffers, platform::Worker* worker,
                                 ApplyTimings* timings)
    : file_(std::move(file)), hash_(hash), buffers_(buffers), worker_(worker), timings_(timings) {
  if (worker_) StartReading();
}

void ReadAheadChunks::StartReading() {
  const auto chunk = Buffer(ahead_);
  reading_ = true;
  worker_->Start([this, chunk] { read_ok_ = ReadInto(chunk); });
}

bool ReadAheadChunks::ReadInto(std::span<std::uint8_t, kChunkSize> chunk) {
  const PhaseTimer timer(timings_ ? &timings_->reading_target : nullptr);
  const auto read = patch::FillChunk(bytes_, chunk, hash_);
  if (!read) {
    error_ = file_.Error();
    return false;
  }
  last_read_ = *read;
  return true;
}

bool ReadAheadChunks::Settle() {
  if (reading_) {
    const PhaseTimer timer(timings_ ? &timings_->waiting_target : nullptr);
    worker_->Wait();
    reading_ = false;
  }
  // After a failed read NextChunk starts no other, so this stays false for later calls too.
  return read_ok_;
}

std::optional<patch::Chunk> ReadAheadChunks::NextChunk(std::span<std::uint8_t, kChunkSize>) {
  if (!worker_) {
    if (!ReadInto(Buffer(0))) return std::nullopt;
    return patch::Chunk(Buffer(0));
  }
  if (!Settle()) return std::nullopt;
  const auto ready = Buffer(ahead_);
  // With buffer 0 ready, the next read goes into buffer 1, overwriting the chunk handed out before
  // this one.
  ahead_ ^= 1;
  StartReading();
  return patch::Chunk(ready);
}

bool ReadAheadChunks::ReadRest(const std::function<void(std::uint64_t)>& each_chunk) {
  // With a worker, the chunk read ahead is the first of the rest; the others
  // are read here, since nothing else is left to do meanwhile.
  std::uint64_t read_here = 0;
  bool ok = worker_ ? Settle() : ReadInto(Buffer(ahead_));
  for (; ok; ok = ReadInto(Buffer(ahead_))) {
    read_here += last_read_;
    if (last_read_ > 0 && each_chunk) each_chunk(read_here);
    if (patch::IsLastChunk(last_read_)) return true;
  }
  return false;
}

void ReadAheadChunks::Close() {
  // The task reads through file_, so it must end before the file closes.
  Settle();
  file_.Close();
}

}  // namespace apply
