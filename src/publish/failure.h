// How the publisher's work fails: one line, which bdfupdate prints after its
// name. Paths in it are quoted so that spaces and empty names show.
#pragma once

#include <string>
#include <vector>

namespace publish {

struct Failure {
  std::string message;
};

inline std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// "a, b or c" (with `last_joint` " or "), as names are listed in a line.
inline std::string Listed(const std::vector<std::string>& names, const std::string& last_joint) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? last_joint : ", ";
    text += names[i];
  }
  return text;
}

}  // namespace publish
