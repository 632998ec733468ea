#include "platform/posix/game_probe.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <memory>
#include <string>

#include "platform/files.h"
#include "platform/posix/dir_handle.h"
#include "platform/posix/number_text.h"
#include "platform/resolve_path.h"
#include "platform/services.h"

namespace platform {
namespace {

// The start of a small /proc file; empty when it cannot be read (the
// process may end while we look).
std::string ReadStart(int dir_fd, const char* name, std::size_t limit) {
  File fd(openat(dir_fd, name, O_RDONLY | O_CLOEXEC));
  if (fd.Descriptor() < 0) return {};
  std::string text(limit, '\0');
  const std::optional<std::size_t> got = fd.Read({reinterpret_cast<std::uint8_t*>(text.data()), limit});
  text.resize(got.value_or(0));
  return text;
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

// Wine runs every Windows program in its loader, under one of these names
// (the preloader where the system has one); Proton and the launchers' Wine
// builds keep them.
bool IsWineProcess(int dir_fd) {
  std::string exe(4096, '\0');
  const ssize_t n = readlinkat(dir_fd, "exe", exe.data(), exe.size());
  if (n <= 0) return false;
  exe.resize(static_cast<std::size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";  // Wine updated while it runs
  if (exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
  const std::string_view program = ProgramNameOf(exe);
  constexpr std::array<std::string_view, 4> kLoaders = {"wine", "wine64", "wine-preloader", "wine64-preloader"};
  for (const std::string_view loader : kLoaders) {
    if (program == loader) return true;
  }
  return false;
}

// The WINEPREFIX in a process's environment, made absolute against its
// working folder; empty when it has none.
std::string WinePrefixOf(int dir_fd, const std::string& pid) {
  const std::string environ = ReadStart(dir_fd, "environ", 1 << 20);
  constexpr std::string_view kName = "WINEPREFIX=";
  for (std::size_t start = 0; start < environ.size();) {
    const std::size_t end = std::min(environ.find('\0', start), environ.size());
    const std::string_view entry(environ.data() + start, end - start);
    if (entry.starts_with(kName) && entry.size() > kName.size()) {
      const std::string_view value = entry.substr(kName.size());
      return value.front() == '/' ? std::string(value) : "/proc/" + pid + "/cwd/" + std::string(value);
    }
    start = end + 1;
  }
  return {};
}

bool SameFolder(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  auto trimmed = [](std::string_view s) {
    while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
    return s;
  };
  return trimmed(a) == trimmed(b);
}

}  // namespace

// Calls `accept` for each live process of this user other than ours whose
// name is `name`; true as soon as it accepts one.
bool AnyProcessNamed(std::string_view name, const ProcessFilter& accept) {
  const DirHandle proc = OpenDir("/proc");
  if (!proc) return false;
  const uid_t me = geteuid();
  const std::string own = std::to_string(getpid());
  while (dirent* e = readdir(proc.get())) {
    if (!IsNumber(e->d_name) || own == e->d_name) continue;
    File dir(openat(dirfd(proc.get()), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (dir.Descriptor() < 0 || fstat(dir.Descriptor(), &st) != 0 || st.st_uid != me) continue;
    if (Matches(dir.Descriptor(), name) && accept(dir.Descriptor(), std::string(e->d_name)) && !HasEnded(dir.Descriptor())) return true;
  }
  return false;
}

std::string_view ProgramNameOf(std::string_view first_argument) {
  const std::size_t last = first_argument.find_last_of("/\\");
  return last == std::string_view::npos ? first_argument : first_argument.substr(last + 1);
}

bool IsWineProgramRunning(std::string_view name, const std::string& prefix) {
  return AnyProcessNamed(name, [&](int dir_fd, const std::string& pid) {
    if (!IsWineProcess(dir_fd)) return false;
    // Without WINEPREFIX Wine uses the default prefix of that process's
    // home; when in doubt the game counts as running, which only keeps us
    // from patching.
    const std::string its_prefix = WinePrefixOf(dir_fd, pid);
    return its_prefix.empty() || SameFolder(its_prefix, prefix);
  });
}

bool IsGameRunningIn(const std::string& prefix) { return IsWineProgramRunning("tavok.exe", prefix); }

}  // namespace platform
