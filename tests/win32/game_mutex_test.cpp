// The Win32 running-game probe against a process that holds the game's
// mutex. The mutex's name is the game's, one per wineserver (or Windows
// session), so these tests hold a CTest resource lock and never run beside
// each other.
#include <gtest/gtest.h>

#include <string>

#include "platform/services.h"
#include "win32/win32_support.h"

namespace {

using namespace win32_testing;

bool MutexExists() {
  const UniqueHandle mutex(OpenMutexW(SYNCHRONIZE, FALSE, L"TAVOK-8362-BRAX"));
  return mutex != nullptr || GetLastError() == ERROR_ACCESS_DENIED;
}

// The helper program holding the game's mutex until the object is dropped.
class MutexHolder {
 public:
  explicit MutexHolder(bool deny_access = false) {
    const std::wstring id = std::to_wstring(GetCurrentProcessId());
    const std::wstring ready_name = L"tavok-test-ready-" + id, quit_name = L"tavok-test-quit-" + id;
    ready_.reset(CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str()));
    quit_.reset(CreateEventW(nullptr, TRUE, FALSE, quit_name.c_str()));
    process_ =
        StartHelper(L"tavok_mutex_holder.exe",
                    ready_name + L" " + quit_name + L" " + id + (deny_access ? L" deny" : L""), ready_.get(), started_);
  }
  ~MutexHolder() { Stop(); }

  bool started() const { return started_; }
  // Lets the holder close the mutex and end, and waits for that.
  void Stop() {
    if (!process_) return;
    SetEvent(quit_.get());
    WaitForSingleObject(process_.get(), INFINITE);
    process_.reset();
  }

 private:
  UniqueHandle ready_, quit_, process_;
  bool started_ = false;
};

TEST(IsGameRunning, FollowsTheHolderOfTheMutex) {
  EXPECT_FALSE(platform::SystemServices().IsGameRunning());
  // The probe made the mutex and closed it at once: it is gone again.
  EXPECT_FALSE(MutexExists());

  MutexHolder game;
  ASSERT_TRUE(game.started());
  EXPECT_TRUE(platform::SystemServices().IsGameRunning());
  EXPECT_TRUE(platform::SystemServices().IsGameRunning());  // probing twice changes nothing
  game.Stop();
  EXPECT_FALSE(MutexExists());  // no handle of the probe kept it alive
  EXPECT_FALSE(platform::SystemServices().IsGameRunning());
}

// A mutex that grants us no access is one the game made under another
// account or elevated: it still runs.
TEST(IsGameRunning, MutexWithoutAccessForUsCountsAsRunning) {
  MutexHolder game(true);
  ASSERT_TRUE(game.started());
  const UniqueHandle probe(CreateMutexW(nullptr, FALSE, L"TAVOK-8362-BRAX"));
  if (probe) GTEST_SKIP() << "this system does not enforce the mutex's access list";
  EXPECT_TRUE(platform::SystemServices().IsGameRunning());
}

}  // namespace
