// The pool of threads: every task runs once, and a task's failure reaches the caller.
#include "platform/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace {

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

}  // namespace
