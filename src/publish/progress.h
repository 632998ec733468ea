// How far a long step of the update is, for whoever shows it (bdfupdate
// draws a line on the terminal). Heard on the thread that runs the update.
#pragma once

#include <cstdint>
#include <string>

namespace publish {

class Progress {
 public:
  virtual ~Progress() = default;
  // A new step over `total` bytes, such as "tavok.vpk: making".
  virtual void Begin(const std::string& label, std::uint64_t total) = 0;
  virtual void Update(std::uint64_t done) = 0;
  // The step is over: nothing of it stays shown.
  virtual void End() = 0;
};

// Shows nothing.
class NoProgress final : public Progress {
 public:
  void Begin(const std::string&, std::uint64_t) override {}
  void Update(std::uint64_t) override {}
  void End() override {}
};

}  // namespace publish
