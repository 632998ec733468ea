// The parts of the file layer that are the same on every system: handing a
// Replacement on, finishing it, and a copy that replaces its target whole.
#include <algorithm>
#include <memory>
#include <new>
#include <utility>

#include "platform/files.h"
#include "platform/resolve_path.h"
#include "platform/run_aside.h"

namespace platform {

Replacement::Replacement(Replacement&& other) noexcept
    : file_(std::move(other.file_)),
      temp_path_(std::move(other.temp_path_)),
      final_path_(std::move(other.final_path_)),
      wait_(std::move(other.wait_)),
      created_(other.created_),
      ready_(other.ready_),
      installed_(other.installed_),
      error_(other.error_) {
  other.created_ = false;
}

bool Replacement::Finish() {
  if (!file_.IsOpen()) return false;
  // The flush of a large file is one long system call: it runs aside while
  // the caller's window keeps answering.
  ready_ = RunAside(
      [this] {
        const bool synced = file_.Sync();
        const bool closed = file_.Close();
        return synced && closed;
      },
      wait_.meanwhile);
  return ready_;
}

bool CopyFileReplacing(const std::string& from, const std::string& to,
                       const std::function<void(std::uint64_t done, std::uint64_t total)>& progress,
                       const WaitHooks& wait) {
  constexpr std::size_t kCopyBufferSize = 0x100000;
  File source = OpenPlainFileForReading(ResolvePath(from), wait);
  if (!source.IsOpen()) return false;
  const std::string final_path = FollowLinks(ResolvePath(to));
  Replacement copy = Replacement::Begin(ResolvePath(final_path + kTemporarySuffix), final_path, wait);
  if (!copy.IsOpen()) return false;
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kCopyBufferSize]);
  if (!buffer) return false;
  const std::uint64_t total = source.Size().value_or(0);
  for (std::uint64_t done = 0;;) {
    const auto n = source.Read({buffer.get(), kCopyBufferSize});
    if (!n) return false;
    if (*n == 0) break;
    if (copy.Output().Write({buffer.get(), *n}) != *n) return false;
    done += *n;
    if (progress) progress(done, std::max(done, total));
  }
  return copy.Finish() && copy.Install();
}

}  // namespace platform
