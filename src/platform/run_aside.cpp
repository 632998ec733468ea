#include "platform/run_aside.h"

#include <chrono>
#include <exception>
#include <future>
#include <system_error>
#include <thread>

namespace platform {
namespace {

// Often enough that a window answers well within 100 ms.
constexpr std::chrono::milliseconds kPoll{10};

}  // namespace

bool RunAside(const std::function<bool()>& work, const std::function<void()>& meanwhile) {
  if (!meanwhile) return work();
  std::promise<bool> result;
  std::future<bool> done = result.get_future();
  std::thread worker;
  try {
    worker = std::thread([&] {
      try {
        result.set_value(work());
      } catch (...) {
        result.set_exception(std::current_exception());
      }
    });
  } catch (const std::system_error&) {
    return work();
  }
  try {
    while (done.wait_for(kPoll) != std::future_status::ready) meanwhile();
  } catch (...) {
    // The worker uses this frame: it must end before the frame does.
    worker.join();
    throw;
  }
  worker.join();
  return done.get();
}

}  // namespace platform
