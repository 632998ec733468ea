// wine/: finding the game under Wine on Linux (prefixes, launchers, registry, drive letters, the running game).
#include "platform/wine/game_probe.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>

#include "game/game.h"
#include "platform/posix/processes.h"

namespace platform::wine {
namespace {

// Wine runs every Windows program in its loader, under one of these names
// (the preloader where the system has one); Proton and the launchers' Wine
// builds keep them.
bool IsWineProcess(const posix::ProcessFolder& process) {
  std::string exe(4096, '\0');
  const ssize_t n = readlinkat(process.descriptor, "exe", exe.data(), exe.size());
  if (n <= 0) return false;
  exe.resize(static_cast<std::size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";  // Wine updated while it runs
  if (exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
  const std::string_view program = posix::ProgramNameOf(exe);
  constexpr std::array<std::string_view, 4> kLoaders = {"wine", "wine64", "wine-preloader", "wine64-preloader"};
  for (const std::string_view loader : kLoaders) {
    if (program == loader) return true;
  }
  return false;
}

// The WINEPREFIX in a process's environment, made absolute against its
// working folder; empty when it has none.
std::string WinePrefixOf(const posix::ProcessFolder& process) {
  const std::string environ = posix::ReadProcessFile(process, "environ", 1 << 20);
  constexpr std::string_view kName = "WINEPREFIX=";
  for (std::size_t start = 0; start < environ.size();) {
    const std::size_t end = std::min(environ.find('\0', start), environ.size());
    const std::string_view entry(environ.data() + start, end - start);
    if (entry.starts_with(kName) && entry.size() > kName.size()) {
      const std::string_view value = entry.substr(kName.size());
      return value.front() == '/' ? std::string(value) : "/proc/" + process.id + "/cwd/" + std::string(value);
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

bool IsWineProgramRunning(std::string_view name, const std::string& prefix) {
  return posix::AnyProcessNamed(name, [&](const posix::ProcessFolder& process) {
    if (!IsWineProcess(process)) return false;
    // Without WINEPREFIX Wine uses the default prefix of that process's
    // home; when in doubt the game counts as running, which only keeps us
    // from patching. A game folder taken outside any prefix may run under
    // any of them.
    if (prefix.empty()) return true;
    const std::string its_prefix = WinePrefixOf(process);
    return its_prefix.empty() || SameFolder(its_prefix, prefix);
  });
}

bool IsGameRunningIn(const std::string& prefix) { return IsWineProgramRunning(game::kProgramFile, prefix); }

}  // namespace platform::wine
