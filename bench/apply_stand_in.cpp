// apply_stand_in [--gather] PATCH OLD OUT: the patcher's apply path reduced
// to the decoder: the patch loaded whole, OLD read one chunk per block, one
// write call per record (or, with --gather, records gathered into 1 MiB
// writes), OUT flushed to disk. Used when bdfpatch is not built, and to show
// what gathering the writes would gain.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "patch/decode.h"

namespace {

class FileChunks final : public bdf1::ChunkSource {
 public:
  explicit FileChunks(int fd) : fd_(fd) {}
  bool ReadNextChunk(std::span<std::uint8_t, bdf1::kBlockSize> chunk) override {
    std::memset(chunk.data(), 0, chunk.size());
    std::size_t done = 0;
    while (done < chunk.size()) {
      const ssize_t n = ::read(fd_, chunk.data() + done, chunk.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
};

class FileOutput final : public bdf1::BlockOutput {
 public:
  FileOutput(int fd, bool gather) : fd_(fd), gather_(gather) {}
  std::size_t Write(bdf1::Bytes bytes) override {
    if (!gather_) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      return n < 0 ? 0 : static_cast<std::size_t>(n);
    }
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    if (pending_.size() >= bdf1::kBlockSize && !Flush()) return 0;
    return bytes.size();
  }
  // A failed or short flush fails the write that caused it, or the run.
  bool Flush() {
    std::size_t done = 0;
    while (done < pending_.size()) {
      const ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    pending_.clear();
    return true;
  }

 private:
  int fd_;
  bool gather_;
  std::vector<std::uint8_t> pending_;
};

}  // namespace

int main(int argc, char** argv) {
  const bool gather = argc == 5 && std::strcmp(argv[1], "--gather") == 0;
  if (argc != 4 + gather) return 2;
  argv += gather;
  const int patch_fd = ::open(argv[1], O_RDONLY);
  const int old_fd = ::open(argv[2], O_RDONLY);
  const int out_fd = ::open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (patch_fd < 0 || old_fd < 0 || out_fd < 0) return 1;
  struct stat st {};
  ::fstat(patch_fd, &st);
  std::vector<std::uint8_t> patch(static_cast<std::size_t>(st.st_size));
  if (::read(patch_fd, patch.data(), patch.size()) != static_cast<ssize_t>(patch.size())) return 1;
  FileChunks source(old_fd);
  FileOutput output(out_fd, gather);
  auto chunk = std::make_unique<std::array<std::uint8_t, bdf1::kBlockSize>>();
  if (bdf1::DecodeBody(patch, source, output, *chunk) != bdf1::DecodeStatus::Ok) return 1;
  if (!output.Flush() || ::fsync(out_fd) != 0) return 1;
  ::close(out_fd);
  ::close(old_fd);
  ::close(patch_fd);
  return 0;
}
