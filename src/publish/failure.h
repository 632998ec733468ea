// How the publisher's work fails: one line, which bdfupdate prints after its
// name. Paths in it are quoted so that spaces and empty names show.
#pragma once

#include <string>

namespace publish {

struct Failure {
  std::string message;
};

inline std::string Quoted(const std::string& path) { return "'" + path + "'"; }

}  // namespace publish
