// Folder and name joined as UTF-8 text, so that names outside ASCII survive
// on Windows too.
#pragma once

#include <string>

#include "platform/utf8_path.h"

namespace publish {

using platform::PathOf;
using platform::TextOf;

inline std::string Join(const std::string& folder, const std::string& name) {
  return TextOf(PathOf(folder) / PathOf(name));
}

}  // namespace publish
