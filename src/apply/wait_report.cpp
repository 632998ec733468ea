/*
 * Passes progress on while keeping its last figures, and turns the file layer's wait hooks into
 * log lines. During a wait those figures are sent again, so the caller keeps being called. Files
 * still held are collected once each until LogStillHeld writes them out and empties the list.
 */
#include "apply/wait_report.h"

#include <algorithm>

namespace {

constexpr char kWaiting[] = "  ほかのプログラムがファイルを使い終わるのを待っています。";

// The file's own name, which is what the player knows it by.
std::string NameOf(const std::string& path) {
  const auto delimiter = path.find_last_of("\\/");
  return delimiter == std::string::npos ? path : path.substr(delimiter + 1);
}

std::string StillHeldLine(const std::string& path) {
  return "  「" + NameOf(path) + "」をほかのプログラムが使用中です。";
}

}  // namespace

WaitReport::WaitReport(LogSink& log, const bdf1::Progress& progress) : log_(log), shown_(progress) {
  progress_ = [this](std::uint64_t done, std::uint64_t total) {
    done_ = done;
    total_ = total;
    if (shown_) shown_(done, total);
  };
  hooks_.meanwhile = [this] {
    if (shown_) shown_(done_, total_);
  };
  hooks_.held = [this](const std::string&) {
    // One line covers the waiting, however many files are held.
    if (waiting_logged_) return;
    waiting_logged_ = true;
    log_.AddLine(kWaiting);
  };
  hooks_.still_held = [this](const std::string& path) {
    if (std::find(still_held_.begin(), still_held_.end(), path) == still_held_.end()) still_held_.push_back(path);
  };
}

void WaitReport::LogStillHeld() {
  for (const std::string& path : still_held_) log_.AddLine(StillHeldLine(path));
  still_held_.clear();
}
