/*
 * Turns the decoder's writes and copies into few large writes, and into shared extents where the
 * file system allows them. Written bytes gather in buffer_, while a copy that sits alike within a
 * block opens or extends a run, which stays bookkeeping until EndRun shares its whole blocks and
 * appends its tail. position_ counts held-back bytes at once, on_disk_ only those that have
 * reached the file. Flush has to come last, or the held-back end of the new version is missing.
 */
#include "apply/file_output.h"

#include <algorithm>
#include <cstring>

namespace apply {

namespace {

// Written bytes are handed to the disk in steps of this size.
constexpr std::uint64_t kWritebackStep = 8 * 1024 * 1024;

}  // namespace

FileOutput::FileOutput(platform::File& out, platform::File& old_file, std::uint64_t old_size,
                       std::span<std::uint8_t> buffer)
    : out_(out), old_(old_file), old_size_(old_size), buffer_(buffer) {
  // tail_ has room for one block of at most kMaxShareBlock bytes, so a larger block size turns
  // sharing off.
  const std::uint64_t block = platform::SharedExtentBlockSize(out);
  block_ = block <= kMaxShareBlock ? block : 0;
}

std::size_t FileOutput::Write(patch::Bytes bytes) {
  if (bytes.empty()) return 0;
  // A run still held back lies before these bytes in the file, so it goes out first.
  if (!EndRun() || !Append(bytes)) return 0;
  position_ += bytes.size();
  return bytes.size();
}

std::size_t FileOutput::Copy(patch::Bytes bytes, std::uint64_t old_offset) {
  if (block_ == 0 || bytes.empty()) return Write(bytes);
  // Past the old file's end the bytes are zeros of our own: written.
  const std::uint64_t in_old =
      old_offset < old_size_ ? std::min<std::uint64_t>(bytes.size(), old_size_ - old_offset) : 0;
  if (in_old < bytes.size()) {
    // With an old file of 10000 bytes, 500 bytes from offset 9800 split into 200 copied and 300
    // written. The inner call lies wholly inside the old file, so it does not split again.
    const std::size_t first = in_old == 0 ? 0 : Copy(bytes.first(static_cast<std::size_t>(in_old)), old_offset);
    if (first != in_old) return first;
    return first + Write(bytes.subspan(static_cast<std::size_t>(in_old)));
  }
  if (in_run_ && old_offset == run_from_ + run_length_ + tail_length_ &&
      position_ == run_at_ + run_length_ + tail_length_) {
    AddToRun(bytes);
    return bytes.size();
  }
  if (!EndRun()) return 0;
  // Old and new places must sit alike within a block to share it; a shifted
  // copy is written.
  if (old_offset % block_ != position_ % block_) return Write(bytes);
  // Bytes up to the next block boundary are written, so that the run starts aligned: at position
  // 5000 with blocks of 4096, head is 3192 and the run begins at 8192.
  const std::size_t head = static_cast<std::size_t>((block_ - position_ % block_) % block_);
  if (head >= bytes.size()) return Write(bytes);
  if (head > 0 && Write(bytes.first(head)) != head) return 0;
  in_run_ = true;
  run_from_ = old_offset + head;
  run_at_ = position_;
  run_length_ = 0;
  tail_length_ = 0;
  AddToRun(bytes.subspan(head));
  return bytes.size();
}

void FileOutput::AddToRun(patch::Bytes bytes) {
  const std::uint64_t total = tail_length_ + bytes.size();
  // With blocks of 4096, a tail of 3000 and 6000 new bytes make two whole blocks and a new tail of
  // 808. The old tail then belongs to a whole block, so its saved bytes can be overwritten.
  const std::uint64_t whole = total / block_ * block_;
  const auto new_tail = static_cast<std::size_t>(total - whole);
  if (whole == 0) {
    std::memcpy(tail_.data() + tail_length_, bytes.data(), bytes.size());
  } else {
    std::memcpy(tail_.data(), bytes.data() + bytes.size() - new_tail, new_tail);
  }
  run_length_ += whole;
  tail_length_ = new_tail;
  position_ += bytes.size();
}

bool FileOutput::EndRun() {
  if (!in_run_) return true;
  in_run_ = false;
  if (run_length_ > 0) {
    // Gathered bytes precede the run. Writing them brings the file's end to run_at_ and leaves
    // buffer_ free for CopyFromOld.
    if (!WriteGathered()) return false;
    if (Share()) {
      shared_bytes_ += run_length_;
      on_disk_ = run_at_ + run_length_;
      writeback_from_ = on_disk_;
      if (!out_.Seek(on_disk_)) return false;
    } else {
      // Refused (another file system behind a mount, a limit): this run and
      // every later one are written.
      block_ = 0;
      if (!CopyFromOld(run_from_, run_length_)) return false;
    }
  }
  return Append({tail_.data(), tail_length_});
}

bool FileOutput::Share() {
  const PhaseTimer timer(writing_);
  return platform::ShareExtents(old_, run_from_, out_, run_at_, run_length_);
}

// Writes old bytes [from, from + length) at the end of the file, through the
// gathering buffer.
bool FileOutput::CopyFromOld(std::uint64_t from, std::uint64_t length) {
  while (length > 0) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer_.size()));
    const auto got = old_.ReadAt(from, buffer_.first(n));
    // A short read counts as failure too, since the run was cut to lie within the old file's size.
    if (!got || *got != n) return false;
    used_ = n;
    if (!WriteGathered()) return false;
    from += n;
    length -= n;
  }
  return true;
}

bool FileOutput::Append(patch::Bytes bytes) {
  if (bytes.size() > buffer_.size() - used_ && !WriteGathered()) return false;
  if (bytes.size() >= buffer_.size()) return WriteThrough(bytes);
  std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
  used_ += bytes.size();
  return true;
}

bool FileOutput::WriteGathered() {
  const std::size_t pending = used_;
  used_ = 0;
  return pending == 0 || WriteThrough(buffer_.first(pending));
}

bool FileOutput::WriteThrough(patch::Bytes bytes) {
  const PhaseTimer timer(writing_);
  if (out_.Write(bytes) != bytes.size()) return false;
  on_disk_ += bytes.size();
  if (on_disk_ - writeback_from_ >= kWritebackStep) {
    platform::StartWriteback(out_, writeback_from_, on_disk_ - writeback_from_);
    writeback_from_ = on_disk_;
  }
  return true;
}

bool FileOutput::Flush() { return EndRun() && WriteGathered(); }

}  // namespace apply
