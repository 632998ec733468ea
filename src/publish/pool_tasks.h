// The patch maker's tasks on a pool's threads: its searches through Run, a
// block's parse beside the next searches through Start. bdfdiff, bdfupdate
// and the encode fuzzer all hand the maker a pool this way.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

#include "patch/encode.h"
#include "platform/worker_pool.h"

namespace publish {

// MakeOptions whose tasks run on `pool`, which must outlive every MakePatch
// given them; no progress.
inline patch::MakeOptions TasksOn(platform::WorkerPool& pool) {
  patch::MakeOptions options;
  options.run_tasks = [&pool](std::size_t count, const std::function<void(std::size_t)>& task) {
    pool.Run(count, task);
  };
  options.start_task = [&pool](std::function<void()> task) {
    // Shared, as what waits is copied around as a std::function.
    auto started = std::make_shared<platform::WorkerPool::Started>(pool.Start(std::move(task)));
    return std::function<void()>([started] { started->Wait(); });
  };
  return options;
}

}  // namespace publish
