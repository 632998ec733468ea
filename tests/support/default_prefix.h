// The Wine prefix a Wine program started from this environment uses, for
// tests that compare it with what the platform layer finds.
#pragma once

#include <cstdlib>
#include <string>

#include "platform/posix/home_folder.h"

namespace testing_support {

// $WINEPREFIX, else $HOME/.wine; empty when neither is known.
inline std::string DefaultWinePrefix() {
  if (const char* prefix = std::getenv("WINEPREFIX"); prefix && *prefix) return prefix;
  const std::string home = platform::posix::HomeFolder();
  return home.empty() ? std::string() : home + "/.wine";
}

}  // namespace testing_support
