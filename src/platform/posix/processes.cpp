// posix/: Linux itself (files, paths, processes, xdg-open), as any program uses it; nothing here knows of Wine.
#include "platform/posix/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <optional>

#include "platform/files.h"
#include "platform/posix/dir_handle.h"
#include "platform/posix/number_text.h"
#include "platform/resolve_path.h"

namespace platform::posix {
namespace {

// A process that has ended but is not yet reaped still lists its name.
bool HasEnded(const ProcessFolder& process) {
  const std::string stat = ReadProcessFile(process, "stat", 4096);
  const std::size_t paren = stat.rfind(')');  // the name itself may hold ")"
  if (paren == std::string::npos || paren + 2 >= stat.size()) return true;
  const char state = stat[paren + 2];
  return state == 'Z' || state == 'X';
}

bool Matches(const ProcessFolder& process, std::string_view name) {
  std::string comm = ReadProcessFile(process, "comm", 64);
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  if (NamesEqualIgnoringCase(comm, name)) return true;
  // Only the first argument is needed; a Windows path of it fits easily.
  const std::string cmdline = ReadProcessFile(process, "cmdline", 64 * 1024);
  const std::string_view first(cmdline.c_str());
  return NamesEqualIgnoringCase(ProgramNameOf(first), name);
}

}  // namespace

bool AnyOwnProcess(const ProcessVisit& visit) {
  const DirHandle proc = OpenDir("/proc");
  if (!proc) return false;
  const uid_t me = geteuid();
  const std::string own = std::to_string(getpid());
  while (dirent* e = readdir(proc.get())) {
    if (!IsNumber(e->d_name) || own == e->d_name) continue;
    File folder(openat(dirfd(proc.get()), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (folder.Descriptor() < 0 || fstat(folder.Descriptor(), &st) != 0 || st.st_uid != me) continue;
    if (visit(ProcessFolder{folder.Descriptor(), e->d_name})) return true;
  }
  return false;
}

std::string ReadProcessFile(const ProcessFolder& process, const char* name, std::size_t limit) {
  File file(openat(process.descriptor, name, O_RDONLY | O_CLOEXEC));
  if (file.Descriptor() < 0) return {};
  std::string text(limit, '\0');
  const std::optional<std::size_t> got = file.Read({reinterpret_cast<std::uint8_t*>(text.data()), limit});
  text.resize(got.value_or(0));
  return text;
}

std::string_view ProgramNameOf(std::string_view first_argument) {
  const std::size_t last = first_argument.find_last_of("/\\");
  return last == std::string_view::npos ? first_argument : first_argument.substr(last + 1);
}

bool AnyProcessNamed(std::string_view name, const ProcessVisit& accept) {
  return AnyOwnProcess(
      [&](const ProcessFolder& process) { return Matches(process, name) && accept(process) && !HasEnded(process); });
}

std::string OwnProgramPath() {
  std::string path(256, '\0');
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < path.size()) {
      path.resize(static_cast<std::size_t>(n));
      return path;
    }
    path.resize(path.size() * 2);  // possibly cut off: try again with more room
  }
}

}  // namespace platform::posix
