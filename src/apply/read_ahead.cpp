#include "apply/read_ahead.h"

#include <cstring>
#include <utility>

using bdf1::kBlockSize;

ReadAheadChunks::ReadAheadChunks(platform::File file, bdf1::ContentHash* hash,
                                 std::span<std::uint8_t, kBufferSize> buffers, platform::Worker* worker,
                                 ApplyTimings* timings)
    : file_(std::move(file)), hash_(hash), buffers_(buffers), worker_(worker), timings_(timings) {
  if (worker_) StartReading(true);
}

void ReadAheadChunks::StartReading(bool and_hash) {
  const auto chunk = Buffer(ahead_);
  reading_ = true;
  hashing_ahead_ = and_hash;
  worker_->Start([this, chunk, and_hash] { read_ok_ = ReadChunk(chunk, and_hash); });
}

bool ReadAheadChunks::ReadChunk(std::span<std::uint8_t, kBlockSize> chunk, bool and_hash) {
  const PhaseTimer timer(timings_ ? &timings_->reading_target : nullptr);
  const auto read = file_.ReadAt(next_offset_, chunk);
  if (!read) {
    error_ = file_.Error();
    return false;
  }
  if (hash_ && and_hash) hash_->Update(std::span(chunk).first(*read));
  // Past the file's end the chunk is zeros; only the unfilled part needs it.
  std::memset(chunk.data() + *read, 0, chunk.size() - *read);
  next_offset_ += *read;
  last_read_ = *read;
  return true;
}

bool ReadAheadChunks::Settle() {
  if (reading_) {
    const PhaseTimer timer(timings_ ? &timings_->waiting_target : nullptr);
    worker_->Wait();
    reading_ = false;
  }
  return read_ok_;
}

std::size_t ReadAheadChunks::LeftUnhashed() const { return hash_ && !hashing_ahead_ ? last_read_ : 0; }

void ReadAheadChunks::HashHere(bdf1::Bytes bytes) {
  if (bytes.empty()) return;
  const PhaseTimer timer(timings_ ? &timings_->hashing_target : nullptr);
  hash_->Update(bytes);
}

std::optional<bdf1::Chunk> ReadAheadChunks::NextChunk(std::span<std::uint8_t, kBlockSize>) {
  if (!worker_) {
    if (!ReadChunk(Buffer(0), true)) return std::nullopt;
    return bdf1::Chunk(Buffer(0));
  }
  const bool worker_behind = reading_ && !worker_->Idle();
  if (!Settle()) return std::nullopt;
  const auto ready = Buffer(ahead_);
  const bdf1::Bytes unhashed = std::span(ready).first(LeftUnhashed());
  ahead_ ^= 1;
  // The hash takes the chunks in order: a chunk left unhashed is hashed
  // here before the worker may hash the next one.
  if (worker_behind) {
    StartReading(false);
    HashHere(unhashed);
  } else {
    HashHere(unhashed);
    StartReading(true);
  }
  return bdf1::Chunk(ready);
}

bool ReadAheadChunks::ReadNextChunk(std::span<std::uint8_t, kBlockSize> chunk) {
  const auto ready = NextChunk(chunk);
  if (!ready) return false;
  std::memcpy(chunk.data(), ready->data(), kBlockSize);
  return true;
}

bool ReadAheadChunks::ReadRest(const std::function<void(std::uint64_t)>& each_chunk) {
  // With a worker, the chunk read ahead is the first of the rest; the others
  // are read here, since nothing else is left to do meanwhile.
  std::uint64_t read_here = 0;
  bool ok = worker_ ? Settle() : ReadChunk(Buffer(ahead_), true);
  for (; ok; ok = ReadChunk(Buffer(ahead_), true)) {
    HashHere(std::span(Buffer(ahead_)).first(LeftUnhashed()));
    hashing_ahead_ = true;
    if (last_read_ == 0) return true;
    read_here += last_read_;
    if (each_chunk) each_chunk(read_here);
    if (last_read_ < kBlockSize) return true;
  }
  return false;
}

void ReadAheadChunks::Close() {
  Settle();
  file_.Close();
}
