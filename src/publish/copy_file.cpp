#include "publish/copy_file.h"

#include "platform/files.h"

namespace publish {

std::optional<Failure> CopyFile(const std::string& from, const std::string& to) {
  if (!platform::CopyFileReplacing(from, to)) return Failure{"cannot copy " + Quoted(from) + " to " + Quoted(to)};
  return std::nullopt;
}

}  // namespace publish
