// Where the window-free operations report: one line at a time, exactly as
// the player will read it in the log.
#pragma once

#include <string>

class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void AddLine(const std::string& text) = 0;
};
