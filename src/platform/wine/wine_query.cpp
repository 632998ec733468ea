// wine/: finding the game under Wine on Linux (prefixes, launchers, registry, drive letters, the running game).
#include "platform/wine/wine_query.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/files.h"
#include "platform/posix/dir_handle.h"
#include "platform/posix/exec_strings.h"
#include "platform/posix/number_text.h"
#include "platform/posix/processes.h"
#include "platform/resolve_path.h"

namespace platform::wine {
namespace {

// Posix spawn file actions, destroyed on every path.
struct SpawnActions {
  posix_spawn_file_actions_t actions;
  bool ok;
  SpawnActions() { ok = posix_spawn_file_actions_init(&actions) == 0; }
  ~SpawnActions() {
    if (ok) posix_spawn_file_actions_destroy(&actions);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
};

// A started child: killed and reaped unless it was reaped already.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // True once it has ended; `status` then holds how.
  bool Ended(int& status) {
    if (pid_ <= 0) return true;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_ || (r < 0 && errno != EINTR)) {
      pid_ = -1;
      return true;
    }
    return false;
  }

 private:
  pid_t pid_;
};

// Reads what the non-blocking pipe `fd` holds now; File::Read would take
// the pipe's "nothing more for now" for a failure.
bool Drain(int fd, std::string& out) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
      if (out.size() > (1u << 20)) return false;  // no answer of ours is that long
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return true;  // end of output, or nothing more for now
  }
}

// The target of a symbolic link; empty when it cannot be read.
std::string LinkText(const std::string& path) {
  char buffer[256];
  const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

WineServers WineServers::Running() {
  WineServers servers;
  const std::string own_mounts = LinkText("/proc/self/ns/mnt");
  posix::AnyOwnProcess([&](const posix::ProcessFolder& process) {
    // "wineserver", or "wineserver64" where the system keeps both.
    if (!posix::ReadProcessFile(process, "comm", 63).starts_with("wineserver")) return false;
    const std::string dir = "/proc/" + process.id;
    // A server in a container of its own (a Flatpak's, Steam's runtime)
    // keeps its socket where `wine` here cannot see it: asked from here,
    // wine would start a second server on the same prefix.
    if (own_mounts.empty() || LinkText(dir + "/ns/mnt") != own_mounts) return false;
    // The server keeps its prefix open for as long as it runs.
    const posix::DirHandle fds = posix::OpenDir(dir + "/fd");
    if (!fds) return false;
    while (dirent* f = readdir(fds.get())) {
      struct stat target;
      if (!posix::IsNumber(f->d_name) || stat((dir + "/fd/" + f->d_name).c_str(), &target) != 0) continue;
      if (S_ISDIR(target.st_mode)) servers.folders_.push_back({target.st_dev, target.st_ino});
    }
    return false;  // every server counts
  });
  return servers;
}

bool WineServers::Serves(const std::string& prefix) const {
  struct stat st;
  if (stat(prefix.c_str(), &st) != 0) return false;
  for (const Id& id : folders_) {
    if (id.device == st.st_dev && id.inode == st.st_ino) return true;
  }
  return false;
}

std::optional<std::string> RunRegQuery(const std::string& prefix, std::string_view key, std::string_view value,
                                       std::chrono::milliseconds limit) {
  // The prefix travels in the environment and the names as separate
  // arguments: nothing read from a file reaches a shell.
  posix::ExecStrings environment = posix::EnvironmentWithout({"WINEPREFIX", "WINEDEBUG"});
  environment.Add("WINEPREFIX=" + prefix);
  environment.Add("WINEDEBUG=-all");
  posix::ExecStrings arguments{"wine", "reg", "query", "HKCU\\" + std::string(key), "/v", std::string(value)};

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  File out(fds[0]);
  pid_t pid = -1;
  {
    File in(fds[1]);
    SpawnActions setup;
    if (!setup.ok) return std::nullopt;
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, in.Descriptor(), 1);
    posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid, "wine", &setup.actions, nullptr, arguments.Pointers(), environment.Pointers()) != 0) {
      return std::nullopt;  // no wine on PATH
    }
  }
  Child child(pid);
  fcntl(out.Descriptor(), F_SETFL, O_NONBLOCK);

  // Wine's helper processes may inherit the output and keep it open, so the
  // end of the child, not the end of its output, ends the wait.
  std::string text;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (!Drain(out.Descriptor(), text)) return std::nullopt;
    if (child.Ended(status)) break;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;  // Child kills it
    pollfd p{out.Descriptor(), POLLIN, 0};
    // Short slices: the child's end is not something poll can see.
    poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 20)));
  }
  if (!Drain(out.Descriptor(), text)) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

std::optional<InstallRecord> ParseRegQuery(std::string_view output, std::string_view value_name) {
  // Each value is one line: four blanks, name, four blanks, type, four
  // blanks, data (reg prints the line so even when the data is empty).
  constexpr std::string_view kGap = "    ";
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.starts_with(kGap)) continue;
    line.remove_prefix(kGap.size());
    if (line.size() < value_name.size() + kGap.size() ||
        !NamesEqualIgnoringCase(line.substr(0, value_name.size()), value_name) ||
        line.substr(value_name.size(), kGap.size()) != kGap) {
      continue;
    }
    line.remove_prefix(value_name.size() + kGap.size());
    const std::size_t gap = line.find(kGap);
    const std::string_view type = line.substr(0, gap);
    const std::string_view data = gap == std::string_view::npos ? std::string_view() : line.substr(gap + kGap.size());
    if (type == "REG_SZ" || type == "REG_EXPAND_SZ" || data.empty()) {
      return InstallRecord{InstallRecord::Kind::Value, std::string(data)};
    }
    return InstallRecord{InstallRecord::Kind::Error, {}, InstallRecord::Problem::WrongType};
  }
  return std::nullopt;
}

}  // namespace platform::wine
