// Where the time of one application went, for the benchmark: measured only
// when asked for. The target is read and hashed on a second thread, so the
// phases of the two threads overlap and their sum is more than the run.
#pragma once

#include <chrono>

namespace apply {

struct ApplyTimings {
  using Seconds = std::chrono::duration<double>;

  Seconds reading_target{};  // reading and hashing the old file (on the second thread where there is one)
  Seconds waiting_target{};  // the block loop waiting for the second thread
  Seconds decoding{};        // the block loop, its writes and output hashing aside
  Seconds hashing_output{};
  Seconds writing{};   // handing the new version to the system (writes, shared extents)
  Seconds flushing{};  // the new version to the disk, then closed
  Seconds swapping{};  // the rename over the old file and the folder's flush
  Seconds total{};
};

// Adds the time from its making to its end to `into`, when that is set.
class PhaseTimer {
 public:
  explicit PhaseTimer(ApplyTimings::Seconds* into)
      : into_(into), start_(into ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{}) {}
  ~PhaseTimer() {
    if (into_) *into_ += std::chrono::steady_clock::now() - start_;
  }
  PhaseTimer(const PhaseTimer&) = delete;
  PhaseTimer& operator=(const PhaseTimer&) = delete;

 private:
  ApplyTimings::Seconds* into_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace apply
