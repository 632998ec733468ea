/*
 * Draws a status line on standard error and overwrites it in place. Update gets its text from
 * ProgressText, pads it to cover the previous one and leads with a carriage return. The file-wide
 * shown_line points at the object that drew last, so ClearProgressLine can wipe it without knowing
 * its owner.
 */
#include "cli/progress_line.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "cli/cli.h"
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace tools {
namespace {

// Often enough to look alive, seldom enough to cost nothing.
constexpr std::chrono::milliseconds kRedrawEvery{200};

// The line on the screen, if any.
ProgressLine* shown_line = nullptr;

}  // namespace

void ClearProgressLine() {
  if (shown_line != nullptr) shown_line->Clear();
}

std::string ProgressText(std::string_view label, std::uint64_t done, std::uint64_t total, double seconds) {
  // An empty total counts as finished, which also avoids dividing by zero; `done` past the total
  // stays at 100.
  const unsigned percent =
      total == 0 ? 100u : static_cast<unsigned>(std::min<std::uint64_t>(done, total) * 100 / total);
  char text[96];
  std::snprintf(text, sizeof text, "%3u%%", percent);
  std::string line = std::string(label) + "  " + text;
  if (seconds > 0.05 && done > 0) {
    const double per_second = static_cast<double>(done) / seconds;
    std::snprintf(text, sizeof text, "  %.1f MB/s", per_second / 1e6);
    line += text;
    if (done < total) {
      // Adding 0.5 rounds to the nearest second: 650 MB left at 10 MB/s gives 65, shown as 1:05.
      const auto left = static_cast<unsigned long long>(static_cast<double>(total - done) / per_second + 0.5);
      std::snprintf(text, sizeof text, "  %llu:%02llu left", left / 60, left % 60);
      line += text;
    }
  }
  return line;
}

bool StandardErrorIsTerminal() {
#ifdef _WIN32
  return ::_isatty(::_fileno(stderr)) != 0;
#else
  return ::isatty(STDERR_FILENO) != 0;
#endif
}

ProgressLine::ProgressLine(std::string label, std::uint64_t total, bool shown)
    : label_(std::move(label)), total_(total), shown_(shown) {}

ProgressLine::~ProgressLine() { Clear(); }

void ProgressLine::Update(std::uint64_t done) {
  if (!shown_) return;
  const Clock::time_point now = Clock::now();
  // The first drawing and the final one skip the wait, so a short run still shows its end.
  if (width_ > 0 && now - drawn_at_ < kRedrawEvery && done < total_) return;
  drawn_at_ = now;
  std::string line = ProgressText(label_, done, total_, std::chrono::duration<double>(now - start_).count());
  const std::size_t width = line.size();
  // Spaces over what a longer line before left.
  if (width < width_) line.append(width_ - width, ' ');
  width_ = width;
  if (shown_line != nullptr && shown_line != this) shown_line->Clear();
  shown_line = this;
  line.insert(line.begin(), '\r');
  PrintInPlace(stderr, line);
}

void ProgressLine::Restart(std::string label, std::uint64_t total) {
  label_ = std::move(label);
  total_ = total;
  start_ = Clock::now();
  // The next Update draws without waiting; width_ stays, since the old stage's text must still be
  // covered.
  drawn_at_ = {};
}

void ProgressLine::Clear() {
  // Comes before the early return, so the destructor never leaves shown_line pointing here.
  if (shown_line == this) shown_line = nullptr;
  if (!shown_ || width_ == 0) return;
  // Two more than the text, for the carriage returns at both ends.
  std::string blank(width_ + 2, ' ');
  blank.front() = blank.back() = '\r';
  PrintInPlace(stderr, blank);
  width_ = 0;
}

}  // namespace tools
