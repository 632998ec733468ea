#include "platform/worker_pool.h"

#include <algorithm>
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
  auto job = std::make_shared<Job>();
  job->tasks = &task;
  job->count = count;
  std::unique_lock lock(mutex_);
  queue_.push_back(job);
  wake_.notify_all();
  // The caller works on its own tasks only, so it never waits on a started one.
  while (job->next < job->count) RunOne(lock, *job);
  job->ended.wait(lock, [&] { return job->done == job->count; });
  if (job->error) std::rethrow_exception(job->error);
}

WorkerPool::Started WorkerPool::Start(std::function<void()> task) {
  auto job = std::make_shared<Job>();
  job->task = std::move(task);
  job->count = 1;
  if (!threads_.empty()) {
    std::lock_guard lock(mutex_);
    queue_.push_back(job);
    wake_.notify_one();
  }
  return Started(*this, std::move(job));
}

void WorkerPool::RunOne(std::unique_lock<std::mutex>& lock, Job& job) {
  const std::size_t i = job.next++;
  if (job.next == job.count) Forget(job);
  lock.unlock();
  std::exception_ptr error;
  try {
    job.tasks ? (*job.tasks)(i) : job.task();
  } catch (...) {
    error = std::current_exception();
  }
  lock.lock();
  ++job.done;
  if (error) {
    if (!job.error) job.error = error;
    // The tasks not yet taken are left out.
    job.done += job.count - job.next;
    if (job.next < job.count) Forget(job);
    job.next = job.count;
  }
  if (job.done == job.count) job.ended.notify_all();
}

void WorkerPool::Forget(const Job& job) {
  const auto at = std::find_if(queue_.begin(), queue_.end(), [&](const auto& j) { return j.get() == &job; });
  if (at != queue_.end()) queue_.erase(at);
}

void WorkerPool::Loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    // Held here, as the job leaves the queue once its last task is taken.
    const std::shared_ptr<Job> job = queue_.front();
    RunOne(lock, *job);
  }
}

WorkerPool::Started::~Started() {
  if (!job_) return;
  try {
    Wait();
  } catch (...) {
    // Waited for only so that nothing it touches goes first; its failure was not asked for.
  }
}

void WorkerPool::Started::Wait() {
  if (!job_) return;
  const std::shared_ptr<Job> job = std::move(job_);
  std::unique_lock lock(pool_->mutex_);
  if (job->next < job->count) pool_->RunOne(lock, *job);
  job->ended.wait(lock, [&] { return job->done == job->count; });
  if (job->error) std::rethrow_exception(job->error);
}

}  // namespace platform
