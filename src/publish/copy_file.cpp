/*
 * Turns the outcome of the platform's file copy into the publisher's one-line failure, or into
 * nothing when the copy succeeded.
 */
#include "publish/copy_file.h"

namespace publish {

std::optional<Failure> CopyFile(const std::string& from, const std::string& to, const platform::CopyOptions& options) {
  const platform::CopyOutcome copied = platform::CopyFileReplacing(from, to, options);
  // Left empty when the system gave no error code, so the line then ends after the quoted path
  // instead of adding a text for code 0.
  const std::string reason = copied.system_error != 0 ? ": " + platform::ErrorText(copied.system_error) : "";
  using Status = platform::CopyOutcome::Status;
  switch (copied.status) {
    case Status::Copied: return std::nullopt;
    case Status::SourceNotOpened: return Failure{"cannot open " + Quoted(from) + reason};
    case Status::SourceUnreadable: return Failure{"cannot read " + Quoted(from) + reason};
    case Status::CannotCreate: return Failure{"cannot create " + Quoted(to) + reason};
    case Status::NoRoom:
    case Status::CannotWrite:
    case Status::CannotReplace: return Failure{"cannot write " + Quoted(to) + reason};
    case Status::OutOfMemory: return Failure{"cannot copy " + Quoted(from) + " to " + Quoted(to) + ": out of memory"};
  }
  // Reached only by a status that has no case above, so it still counts as a failure.
  return Failure{"cannot copy " + Quoted(from) + " to " + Quoted(to)};
}

}  // namespace publish
