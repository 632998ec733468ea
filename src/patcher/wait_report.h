// How a step tells the player about waiting in the file layer: while it
// waits (for another program to let go of a file, or for the new version to
// reach the disk) the progress last shown is shown again, so the window
// keeps answering; the first wait for another program logs one line; and
// each file still held when its wait ended gets a reason line naming it,
// once, after the step's own reason lines. Patch steps and the copy alike
// hear of held files through the file layer's hooks, and only here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "patch/decode.h"
#include "platform/files.h"

namespace patcher {

class WaitReport {
 public:
  // `log_line` logs one line at once; `shown` hears the step's progress.
  WaitReport(std::function<void(const std::string&)> log_line, patch::Progress shown);
  WaitReport(const WaitReport&) = delete;
  WaitReport& operator=(const WaitReport&) = delete;

  // The step's progress, remembered on its way to the caller's.
  const patch::Progress& Progress() const { return progress_; }
  const platform::WaitHooks& Hooks() const { return hooks_; }
  // The reason lines of the files still held; once.
  void LogStillHeld();

 private:
  std::function<void(const std::string&)> log_line_;
  patch::Progress shown_;
  std::uint64_t done_ = 0;
  std::uint64_t total_ = 0;
  bool waiting_logged_ = false;
  std::vector<std::string> still_held_;
  patch::Progress progress_;
  platform::WaitHooks hooks_;
};

}  // namespace patcher
