// One line on standard error that tells how far a long run is: the percent
// done, the speed in MB/s and the time left, drawn over itself. Shown only
// when standard error is a terminal; a file or a pipe gets nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tools {

// "<label>  42%  118.3 MB/s  0:07 left" for `done` of `total` bytes after
// `seconds`; the speed and the time left once there is something to go by.
std::string ProgressText(std::string_view label, std::uint64_t done, std::uint64_t total, double seconds);

// True when standard error is a terminal (a console on Windows).
bool StandardErrorIsTerminal();

// Clears the progress line on the screen, if any: tools::Print does, so a
// message never lands in the middle of one.
void ClearProgressLine();

// At most one is on the screen at a time: the one that drew last.
class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;

  // Draws nothing unless `shown`.
  ProgressLine(std::string label, std::uint64_t total, bool shown);
  // Clears the line.
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Moves the line on to `done` bytes; drawn a few times a second at most.
  void Update(std::uint64_t done);
  // Takes up a new stage (a new label and total), timed from now.
  void Restart(std::string label, std::uint64_t total);
  // Clears the line, so that what is printed next starts at the margin.
  void Clear();

 private:
  std::string label_;
  std::uint64_t total_;
  bool shown_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point drawn_at_{};
  std::size_t width_ = 0;  // of the line on the screen
};

}  // namespace tools
