/*
 * Passes tasks one at a time to a single thread through busy_, which Start sets and the thread
 * clears once the task has returned, both under mutex_. The one condition variable signals in both
 * directions, so each wait rechecks its own condition.
 */
#include "platform/worker.h"

#include <system_error>
#include <utility>

namespace platform {

Worker::Worker() {
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // No thread to be had (a process limit): Start runs tasks itself.
  }
}

Worker::~Worker() {
  if (!thread_.joinable()) return;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    // Set only while busy_ is false, so the thread's loop finds no task and returns.
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void Worker::Start(std::function<void()> task) {
  if (!thread_.joinable()) {
    task();
    return;
  }
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    task_ = std::move(task);
    busy_ = true;
  }
  changed_.notify_all();
}

void Worker::Wait() {
  if (!thread_.joinable()) return;
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !busy_; });
}

bool Worker::WaitFor(std::chrono::milliseconds timeout) {
  if (!thread_.joinable()) return true;
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return !busy_; });
}

void Worker::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return busy_ || stopping_; });
    if (busy_) {
      std::function<void()> task = std::move(task_);
      // The task runs unlocked; otherwise WaitFor could not take the mutex back to report a
      // timeout.
      lock.unlock();
      task();
      lock.lock();
      busy_ = false;
      changed_.notify_all();
      continue;
    }
    return;
  }
}

}  // namespace platform
