// The game's install record, as the game itself finds it under Wine.
//
// The record is only read here. The Windows build creates the empty key
// "Software\Brax" when it is absent; under Wine that is left out, because a
// running wineserver holds the registry and overwrites user.reg with its own
// copy, so an edit made beside it would be lost.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/drive_mapping.h"
#include "platform/posix/scoped_fd.h"
#include "platform/services.h"
#include "platform/wine_registry.h"

namespace platform {
namespace {

constexpr std::string_view kKeyPath = "Software\\Brax\\Tavok8362";
constexpr std::string_view kValueName = "InstPath";
// Far beyond any real user.reg; guards the whole-file read.
constexpr off_t kMaxRegistrySize = off_t{256} << 20;

}  // namespace

InstallRecord ReadInstallRecord() {
  using Kind = InstallRecord::Kind;
  const std::string prefix = WinePrefix();
  if (prefix.empty()) return {Kind::NoValue, {}};
  const std::string file = prefix + "/user.reg";

  // A registry file that cannot be opened is read as one without the key,
  // as a key that cannot be opened is on Windows.
  ScopedFd fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {Kind::NoValue, {}};
  if (st.st_size > kMaxRegistrySize) return {Kind::Error, file + ": too large for a registry file"};

  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return {Kind::Error, file + ": " + std::strerror(errno)};
    }
    if (text.size() + static_cast<std::size_t>(n) > static_cast<std::size_t>(kMaxRegistrySize)) {
      return {Kind::Error, file + ": too large for a registry file"};
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }

  const RegistryAnswer answer = ReadRegistryValue(text, kKeyPath, kValueName);
  switch (answer.kind) {
    case RegistryAnswer::Kind::Error:
      return {Kind::Error, file + ": " + answer.text};
    case RegistryAnswer::Kind::Value:
      if (!answer.text.empty()) return {Kind::Value, MapWindowsPath(answer.text, prefix)};
      break;
    case RegistryAnswer::Kind::NoValue:
      break;
  }
  return {Kind::NoValue, {}};
}

}  // namespace platform
