// The pool of threads: every task runs once, a started task runs beside the
// caller, and a task's failure reaches the caller.
#include "platform/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <stdexcept>
#include <vector>

namespace {

// Long enough never to be reached when the pool works; the test fails, not hangs, when it does not.
constexpr auto kPatience = std::chrono::seconds(60);

// Runs counting tasks on small pools and reads the counts as soon as Run returns, so Run has to
// wait for its tasks. One pool serves several Run calls in turn, with zero to 1000 tasks and also
// after a task has thrown.
TEST(WorkerPool, RunsEveryTaskOnce) {
  for (unsigned threads : {1u, 2u, 5u}) {
    platform::WorkerPool pool(threads);
    EXPECT_EQ(pool.threads(), threads);
    for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{1000}}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(count) + " tasks");
      std::vector<std::atomic<int>> runs(count);
      pool.Run(count, [&](std::size_t i) { ++runs[i]; });
      for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
    }
  }
}

TEST(WorkerPool, ThrowsATasksExceptionAtTheCallerAndWorksOn) {
  platform::WorkerPool pool(3);
  std::atomic<int> ran = 0;
  auto failing = [&](std::size_t i) {
    ++ran;
    if (i == 7) throw std::runtime_error("task 7");
  };
  EXPECT_THROW(pool.Run(100, failing), std::runtime_error);
  // Task 7 counts itself before it throws; how many others still run is left open.
  EXPECT_GE(ran.load(), 1);
  std::atomic<int> after = 0;
  pool.Run(50, [&](std::size_t) { ++after; });
  EXPECT_EQ(after.load(), 50);
}

// Tasks start in order of their numbers, so a task may wait for one before it.
TEST(WorkerPool, ATaskMayWaitForOneBeforeIt) {
  platform::WorkerPool pool(4);
  constexpr std::size_t kTasks = 200;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<bool> done(kTasks, false);
  std::atomic<int> timed_out = 0;
  pool.Run(kTasks, [&](std::size_t i) {
    std::unique_lock lock(mutex);
    // Each waits for the one half its number: started already, on another thread or done.
    if (i > 0 && !changed.wait_for(lock, kPatience, [&] { return done[i / 2]; })) ++timed_out;
    done[i] = true;
    changed.notify_all();
  });
  EXPECT_EQ(timed_out.load(), 0);
}

TEST(WorkerPool, StartedTaskRunsWhileTheCallerGoesOn) {
  platform::WorkerPool pool(2);
  std::promise<void> ran;
  auto started = pool.Start([&] { ran.set_value(); });
  // The caller has not waited yet: another thread runs it.
  EXPECT_EQ(ran.get_future().wait_for(kPatience), std::future_status::ready);
  started.Wait();
}

TEST(WorkerPool, OnOneThreadAStartedTaskRunsInsideWait) {
  platform::WorkerPool pool(1);
  std::thread::id ran_on;
  auto started = pool.Start([&] { ran_on = std::this_thread::get_id(); });
  EXPECT_EQ(ran_on, std::thread::id{});
  started.Wait();
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

// The caller works on its own tasks, so a Run ends even while every other
// thread is held by a started task that waits for it.
TEST(WorkerPool, RunEndsWhileAStartedTaskWaitsForIt) {
  platform::WorkerPool pool(2);
  std::promise<void> run_ended;
  std::future<void> ended = run_ended.get_future();
  std::promise<void> holding;
  auto started = pool.Start([&] {
    holding.set_value();
    EXPECT_EQ(ended.wait_for(kPatience), std::future_status::ready);
  });
  ASSERT_EQ(holding.get_future().wait_for(kPatience), std::future_status::ready);
  std::atomic<int> runs = 0;
  pool.Run(100, [&](std::size_t) { ++runs; });
  run_ended.set_value();
  EXPECT_EQ(runs.load(), 100);
  started.Wait();
}

TEST(WorkerPool, StartedTasksFailureComesOutOfWait) {
  for (unsigned threads : {1u, 3u}) {
    platform::WorkerPool pool(threads);
    auto started = pool.Start([] { throw std::runtime_error("started"); });
    EXPECT_THROW(started.Wait(), std::runtime_error);
    std::atomic<int> after = 0;
    pool.Run(50, [&](std::size_t) { ++after; });
    EXPECT_EQ(after.load(), 50);
  }
}

}  // namespace
