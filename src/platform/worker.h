// A second thread for work that can run beside the caller's, one task at a
// time. The engine stays free of threads: whoever wants work done beside
// its own hands it to a Worker and waits for it before touching what the
// task touches.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {

class Worker {
 public:
  // Starts the thread. Where the system cannot start one, tasks run on the
  // caller's thread inside Start, so the work is done either way.
  Worker();
  // Waits for the task in hand, then ends the thread.
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Hands `task` to the thread, after waiting for the one before.
  void Start(std::function<void()> task);
  // Returns once the task in hand (if any) has run.
  void Wait();
  // Waits at most `timeout` for the task in hand; true when none is left.
  bool WaitFor(std::chrono::milliseconds timeout);

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> task_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;  // last: started once the rest is ready
};

}  // namespace platform
