// Threads for work that splits into independent tasks, such as the patch
// maker's searches: the one place that starts them, hands them work and
// brings a failure in a task back to the caller. The engine stays free of
// threads: it is handed a pool's Run as a way to run its tasks.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

class WorkerPool {
 public:
  // Works on `threads` threads in all, the caller's own among them. Where
  // the system cannot start that many, it works on those it could start.
  explicit WorkerPool(unsigned threads);
  // Ends the threads, once idle.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs task(0) to task(count - 1) on the pool's threads and the caller's,
  // in no set order, and returns once every task has run. When a task
  // throws, the tasks not yet started are left out and the first exception
  // is thrown here, once the others have ended.
  void Run(std::size_t count, const std::function<void(std::size_t)>& task);

  // The threads it works on, the caller's included.
  unsigned threads() const { return static_cast<unsigned>(threads_.size()) + 1; }

  // The processor cores this program may use (at least 1).
  static unsigned AllCores();

 private:
  void Loop();
  void Work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  // The run in hand: set by Run under the lock before the generation moves on.
  const std::function<void(std::size_t)>* task_ = nullptr;
  std::size_t count_ = 0;
  std::size_t next_ = 0;
  std::uint64_t generation_ = 0;
  std::size_t busy_ = 0;  // pool threads still in the run in hand
  std::exception_ptr error_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;  // last: started once the rest is ready
};

}  // namespace platform
