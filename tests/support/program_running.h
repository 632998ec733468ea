// Whether any program of a name runs, Wine or not: the game probe's tests
// start plain processes under made-up names. The patcher itself asks only
// about the game under one Wine prefix (platform::wine::IsGameRunningIn).
#pragma once

#include <string>
#include <string_view>

#include "platform/posix/processes.h"

namespace testing_support {

// True when a process of this user other than ours, not yet ended, has the
// command name or program name `name`, in any letter case.
inline bool IsProgramRunning(std::string_view name) {
  return platform::posix::AnyProcessNamed(name, [](const platform::posix::ProcessFolder&) { return true; });
}

}  // namespace testing_support
