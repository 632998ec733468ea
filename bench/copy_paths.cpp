// Two ways of putting an old file's bytes into a new file, timed on one
// file (the old file in the page cache, as when a patch is applied):
//   write           pread a chunk, then write it in 256 KiB pieces (what
//                   bdfpatch does with copy records it cannot share)
//   copy_file_range the kernel copies the same pieces from file to file,
//                   without them passing through the program's memory
// Prints one line per way: wall seconds to the end of the copy and of the
// flush, and the process's CPU seconds.
//   copy_paths OLD SCRATCH RUNS
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr std::size_t kChunk = 1 << 20;
constexpr std::size_t kPiece = 256 * 1024;

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Times {
  double copy, flush, cpu;
};

Times CopyOnce(int in, off_t size, const char* scratch, bool kernel) {
  const int out = ::open(scratch, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) std::exit(1);
  std::vector<char> chunk(kChunk);
  const double cpu0 = CpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  for (off_t at = 0; at < size; at += kChunk) {
    const std::size_t n = static_cast<std::size_t>(std::min<off_t>(size - at, kChunk));
    if (::pread(in, chunk.data(), n, at) != static_cast<ssize_t>(n)) std::exit(1);
    for (std::size_t o = 0; o < n; o += kPiece) {
      const std::size_t piece = std::min(kPiece, n - o);
      if (kernel) {
        loff_t from = at + static_cast<off_t>(o);
        if (::copy_file_range(in, &from, out, nullptr, piece, 0) != static_cast<ssize_t>(piece)) std::exit(1);
      } else if (::write(out, chunk.data() + o, piece) != static_cast<ssize_t>(piece)) {
        std::exit(1);
      }
    }
  }
  const auto t1 = std::chrono::steady_clock::now();
  if (::fsync(out) != 0) std::exit(1);
  const auto t2 = std::chrono::steady_clock::now();
  const double cpu = CpuSeconds() - cpu0;
  ::close(out);
  ::unlink(scratch);
  return {std::chrono::duration<double>(t1 - t0).count(), std::chrono::duration<double>(t2 - t0).count(), cpu};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: copy_paths OLD SCRATCH RUNS\n");
    return 2;
  }
  const int in = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (in < 0) return 1;
  const off_t size = ::lseek(in, 0, SEEK_END);
  const int runs = std::max(1, std::atoi(argv[3]));
  for (const bool kernel : {false, true}) {
    std::vector<double> copy, flush, cpu;
    CopyOnce(in, size, argv[2], kernel);  // warm-up
    for (int i = 0; i < runs; ++i) {
      const Times t = CopyOnce(in, size, argv[2], kernel);
      copy.push_back(t.copy);
      flush.push_back(t.flush);
      cpu.push_back(t.cpu);
    }
    std::printf("%-15s %9.3f %9.3f %9.3f\n", kernel ? "copy_file_range" : "write", Median(copy), Median(flush),
                Median(cpu));
  }
  return 0;
}
