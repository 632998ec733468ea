#include "platform/run_aside.h"

#include <chrono>
#include <exception>

#include "platform/worker.h"

namespace platform {
namespace {

// Often enough that a window answers well within 100 ms.
constexpr std::chrono::milliseconds kPoll{10};

}  // namespace

bool RunAside(const std::function<bool()>& work, const std::function<void()>& meanwhile) {
  if (!meanwhile) return work();
  bool result = false;
  std::exception_ptr failure;
  {
    // Declared in this block so the worker is done with `result` and
    // `failure` (and `work`) before anything here uses them or unwinds.
    Worker worker;
    worker.Start([&] {
      try {
        result = work();
      } catch (...) {
        failure = std::current_exception();
      }
    });
    while (!worker.WaitFor(kPoll)) meanwhile();
  }
  if (failure) std::rethrow_exception(failure);
  return result;
}

}  // namespace platform
