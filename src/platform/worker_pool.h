// Threads for work that splits into independent tasks, such as the patch
// maker's searches: the one place that starts them, hands them work and
// brings a failure in a task back to the caller. The engine stays free of
// threads: it is handed a pool's Run and Start as ways to run its tasks.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

class WorkerPool {
 public:
  // Works on `threads` threads in all, the caller's own among them. Where
  // the system cannot start that many, it works on those it could start.
  explicit WorkerPool(unsigned threads);
  // Ends the threads, once idle. Every started task must have been waited for.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs task(0) to task(count - 1) on the pool's threads and the caller's,
  // each started once every task before it has started (so a task may wait
  // for one before it), and returns once every task has run. When a task
  // throws, the tasks not yet started are left out and the first exception
  // is thrown here, once the others have ended.
  void Run(std::size_t count, const std::function<void(std::size_t)>& task);

  class Started;
  // Hands `task` to the pool's threads, to run while the caller goes on; the
  // caller waits for it with Wait on what is returned. A task no thread has
  // taken by then (always so on one thread) runs inside Wait.
  Started Start(std::function<void()> task);

  // The threads it works on, the caller's included.
  unsigned threads() const { return static_cast<unsigned>(threads_.size()) + 1; }

  // The processor cores this program may use (at least 1).
  static unsigned AllCores();

 private:
  // One Run's tasks or one started task, in the queue until all are taken.
  struct Job {
    const std::function<void(std::size_t)>* tasks = nullptr;  // a Run's
    std::function<void()> task;                               // a started one
    std::size_t count = 0;
    std::size_t next = 0;  // the next to take
    std::size_t done = 0;  // taken and ended, or left out
    std::exception_ptr error;
    std::condition_variable ended;  // `done` reached `count`
  };

  void Loop();
  // Runs one task of `job`, taken under `lock`, and counts it done.
  void RunOne(std::unique_lock<std::mutex>& lock, Job& job);
  void Forget(const Job& job);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Job>> queue_;  // jobs with tasks left to take
  bool stopping_ = false;
  std::vector<std::thread> threads_;  // last: started once the rest is ready
};

// A started task: Wait returns once it has run (on the caller's thread,
// when no other took it) and throws what it threw. Waits, if not waited
// for, when it goes.
class WorkerPool::Started {
 public:
  Started(WorkerPool& pool, std::shared_ptr<Job> job) : pool_(&pool), job_(std::move(job)) {}
  Started(Started&& other) noexcept : pool_(other.pool_), job_(std::move(other.job_)) {}
  Started& operator=(Started&&) = delete;
  Started(const Started&) = delete;
  ~Started();

  void Wait();

 private:
  WorkerPool* pool_;
  std::shared_ptr<Job> job_;
};

}  // namespace platform
