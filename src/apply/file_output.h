// The new version as it goes into its temporary file. Records are gathered
// into large writes. Where the file system lets files share extents, the
// bytes copy records take from the old file at block-aligned places are
// shared with it instead of written, so an update costs what changed, not
// what the file weighs. What is written is handed to the disk as it grows,
// so the final flush has little left to wait for.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "apply/apply_timings.h"
#include "patch/decode.h"
#include "platform/files.h"

namespace apply {

class FileOutput final : public patch::BlockOutput {
 public:
  static constexpr std::size_t kMaxShareBlock = 64 * 1024;

  // `buffer` gathers the writes; `old_file` (of `old_size` bytes) is the
  // file copies come from.
  FileOutput(platform::File& out, platform::File& old_file, std::uint64_t old_size, std::span<std::uint8_t> buffer);

  std::size_t Write(patch::Bytes bytes) override;
  std::size_t Copy(patch::Bytes bytes, std::uint64_t old_offset) override;
  // Writes out what is still held back. False when that fails.
  bool Flush();

  // How many bytes were shared rather than written.
  std::uint64_t shared_bytes() const { return shared_bytes_; }
  // Adds the time spent handing bytes to the system to `writing` from now on.
  void TimeWritesInto(ApplyTimings::Seconds* writing) { writing_ = writing; }

 private:
  bool Append(patch::Bytes bytes);
  bool WriteGathered();
  bool WriteThrough(patch::Bytes bytes);
  bool EndRun();
  // Shares the run's whole blocks with the old file; false where refused.
  bool Share();
  void AddToRun(patch::Bytes bytes);
  bool CopyFromOld(std::uint64_t from, std::uint64_t length);

  platform::File& out_;
  platform::File& old_;
  const std::uint64_t old_size_;
  std::span<std::uint8_t> buffer_;
  std::size_t used_ = 0;
  std::uint64_t block_;         // 0: this file system shares nothing
  std::uint64_t position_ = 0;  // the new version's size so far, held-back bytes included
  std::uint64_t on_disk_ = 0;   // bytes written or shared into the file
  std::uint64_t writeback_from_ = 0;
  std::uint64_t shared_bytes_ = 0;
  ApplyTimings::Seconds* writing_ = nullptr;

  // A run of copies from consecutive old bytes at an aligned place: whole
  // blocks [run_from_, run_from_ + run_length_) of the old file to be shared
  // at run_at_, then the tail_ bytes that do not fill a block yet.
  bool in_run_ = false;
  std::uint64_t run_from_ = 0;
  std::uint64_t run_at_ = 0;
  std::uint64_t run_length_ = 0;
  std::array<std::uint8_t, kMaxShareBlock> tail_;
  std::size_t tail_length_ = 0;
};

}  // namespace apply
