// Long system calls (flushing a large file, a rename that frees one) run on a
// thread of their own, so that the thread that owns a window keeps serving
// its messages meanwhile.
#pragma once

#include <functional>

namespace platform {

// Runs `work` on a worker thread and calls `meanwhile` every few
// milliseconds on this one until `work` has returned; its result is
// returned, and what it throws is thrown here. Without `meanwhile`, or when
// no thread can be started, `work` simply runs here.
bool RunAside(const std::function<bool()>& work, const std::function<void()>& meanwhile);

}  // namespace platform
