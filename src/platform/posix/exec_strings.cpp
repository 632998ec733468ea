// posix/: Linux itself (files, paths, processes, xdg-open), as any program uses it; nothing here knows of Wine.
#include "platform/posix/exec_strings.h"

#include <algorithm>

extern char** environ;

namespace platform::posix {

ExecStrings EnvironmentWithout(std::initializer_list<std::string_view> names) {
  ExecStrings environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    if (std::find(names.begin(), names.end(), name) == names.end()) environment.Add(std::string(text));
  }
  return environment;
}

}  // namespace platform::posix
