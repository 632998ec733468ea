#include "platform/game_probe.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/posix/scoped_fd.h"
#include "platform/resolve_path.h"
#include "platform/services.h"

namespace platform {
namespace {

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

// The start of a small /proc file; empty when it cannot be read (the
// process may end while we look).
std::string ReadStart(int dir_fd, const char* name, std::size_t limit) {
  ScopedFd fd(openat(dir_fd, name, O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return {};
  std::string text(limit, '\0');
  std::size_t got = 0;
  while (got < limit) {
    const ssize_t n = read(fd.get(), text.data() + got, limit - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return text;
}

bool IsNumber(const char* s) {
  if (!*s) return false;
  for (; *s; ++s) {
    if (*s < '0' || *s > '9') return false;
  }
  return true;
}

// A process that has ended but is not yet reaped still lists its name.
bool HasEnded(int dir_fd) {
  const std::string stat = ReadStart(dir_fd, "stat", 4096);
  const std::size_t paren = stat.rfind(')');  // the name itself may hold ")"
  if (paren == std::string::npos || paren + 2 >= stat.size()) return true;
  const char state = stat[paren + 2];
  return state == 'Z' || state == 'X';
}

bool Matches(int dir_fd, std::string_view name) {
  std::string comm = ReadStart(dir_fd, "comm", 64);
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  if (NamesEqualIgnoringCase(comm, name)) return true;
  // Only the first argument is needed; a Windows path of it fits easily.
  const std::string cmdline = ReadStart(dir_fd, "cmdline", 64 * 1024);
  const std::string_view first(cmdline.c_str());
  return NamesEqualIgnoringCase(ProgramNameOf(first), name);
}

}  // namespace

std::string_view ProgramNameOf(std::string_view first_argument) {
  const std::size_t last = first_argument.find_last_of("/\\");
  return last == std::string_view::npos ? first_argument : first_argument.substr(last + 1);
}

bool IsProgramRunning(std::string_view name) {
  std::unique_ptr<DIR, DirCloser> proc{opendir("/proc")};
  if (!proc) return false;
  const uid_t me = geteuid();
  const std::string own = std::to_string(getpid());
  while (dirent* e = readdir(proc.get())) {
    if (!IsNumber(e->d_name) || own == e->d_name) continue;
    ScopedFd dir(openat(dirfd(proc.get()), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (dir.get() < 0 || fstat(dir.get(), &st) != 0 || st.st_uid != me) continue;
    if (Matches(dir.get(), name) && !HasEnded(dir.get())) return true;
  }
  return false;
}

bool IsGameRunning() { return IsProgramRunning("tavok.exe"); }

}  // namespace platform
