/*
 * Builds callbacks that share the last progress, a logged flag and the held paths through `this`,
 * so the object must stay put and outlive the step using them.
 */
#include "patcher/wait_report.h"

#include <algorithm>
#include <utility>

#include "words/player_lines.h"

namespace patcher {

WaitReport::WaitReport(std::function<void(const std::string&)> log_line, patch::Progress shown)
    : log_line_(std::move(log_line)), shown_(std::move(shown)) {
  progress_ = [this](std::uint64_t done, std::uint64_t total) {
    done_ = done;
    total_ = total;
    if (shown_) shown_(done, total);
  };
  // Before any progress has arrived this repeats 0 of 0.
  hooks_.meanwhile = [this] {
    if (shown_) shown_(done_, total_);
  };
  hooks_.held = [this](const std::string&) {
    // Never reset, so a second held file adds no waiting line.
    if (waiting_logged_) return;
    waiting_logged_ = true;
    log_line_(words::WaitingLine());
  };
  hooks_.still_held = [this](const std::string& path) {
    if (std::find(still_held_.begin(), still_held_.end(), path) == still_held_.end()) still_held_.push_back(path);
  };
}

void WaitReport::LogStillHeld() {
  for (const std::string& path : still_held_) log_line_(words::StillHeldLine(path));
  // Emptied so that a second call logs nothing again.
  still_held_.clear();
}

}  // namespace patcher
