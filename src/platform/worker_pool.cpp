/*
 * Spreads the indices of a run over the pool's threads and the caller's. Run publishes the run
 * under mutex_ and raises generation_, which sends each Loop into Work once, while the caller
 * draws indices through Work too. The last pool thread to finish signals done_, and Run then
 * returns or rethrows.
 */
#include "platform/worker_pool.h"

#include <system_error>
#include <utility>

namespace platform {

WorkerPool::WorkerPool(unsigned threads) {
  // Counts from 1 because the caller works too: 4 starts three threads, 0 or 1 none.
  for (unsigned i = 1; i < threads; ++i) {
    try {
      threads_.emplace_back([this] { Loop(); });
    } catch (const std::system_error&) {
      // No more threads to be had (a process limit): the ones started do the work.
      break;
    }
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

unsigned WorkerPool::AllCores() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? cores : 1;
}

void WorkerPool::Run(std::size_t count, const std::function<void(std::size_t)>& task) {
  if (threads_.empty() || count <= 1) {
    for (std::size_t i = 0; i < count; ++i) task(i);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    task_ = &task;
    count_ = count;
    next_ = 0;
    error_ = nullptr;
    // Includes threads that will find no index left, so task_ stays set until each has left Work.
    busy_ = threads_.size();
    ++generation_;
  }
  wake_.notify_all();
  Work();
  std::exception_ptr error;
  {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return busy_ == 0; });
    task_ = nullptr;
    error = std::exchange(error_, nullptr);
  }
  if (error) std::rethrow_exception(error);
}

// Takes tasks of the run in hand until none is left.
void WorkerPool::Work() {
  for (;;) {
    std::size_t i;
    {
      std::lock_guard lock(mutex_);
      if (next_ >= count_) return;
      i = next_++;
    }
    try {
      (*task_)(i);
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!error_) error_ = std::current_exception();
      // Leaves no index to draw, while tasks already running finish.
      next_ = count_;
    }
  }
}

void WorkerPool::Loop() {
  std::uint64_t seen = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    seen = generation_;
    lock.unlock();
    Work();
    lock.lock();
    if (--busy_ == 0) done_.notify_all();
  }
}

}  // namespace platform
