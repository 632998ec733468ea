#include "platform/win32/lock_wait.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/win32/file_path.h"
#include "platform/win32/handles.h"

namespace platform::win32 {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A scanner looks at a file for well under a second; a launcher or an
// overlay may take a few. Past this the player is told.
constexpr milliseconds kPatience{10000};
constexpr milliseconds kFirstPause{25};
constexpr milliseconds kLongestPause{1000};
// How often the caller hears from us while we pause.
constexpr milliseconds kSlice{10};

// The folder of a path with its delimiter removed; empty for a bare name.
std::wstring FolderOf(const std::wstring& path) {
  const auto end = path.find_last_of(L"\\/");
  return end == std::wstring::npos ? std::wstring() : path.substr(0, end);
}

// Whether we may add and remove names in the folder: when not, "access
// denied" is the folder's answer and stays so.
bool FolderLetsUsChangeNames(const std::wstring& folder) {
  const UniqueHandle handle(
      FromCreateFile(CreateFileW(folder.empty() ? L"." : folder.c_str(), FILE_ADD_FILE | FILE_DELETE_CHILD,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
  return handle || GetLastError() != ERROR_ACCESS_DENIED;
}

void Pause(milliseconds length, const WaitHooks& wait) {
  const Clock::time_point end = Clock::now() + length;
  for (Clock::time_point now = Clock::now(); now < end; now = Clock::now()) {
    if (wait.meanwhile) wait.meanwhile();
    std::this_thread::sleep_for(std::min<Clock::duration>(kSlice, end - now));
  }
}

}  // namespace

bool MayBeHeld(DWORD error, const std::wstring& path) {
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return true;
  if (error != ERROR_ACCESS_DENIED) return false;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))) {
    return false;
  }
  return FolderLetsUsChangeNames(FolderOf(path));
}

DWORD RetryWhileHeld(const WaitHooks& wait, const std::function<std::string(DWORD error)>& held_file,
                     const std::function<DWORD()>& attempt) {
  DWORD error = attempt();
  if (error == 0) return 0;
  std::string held = held_file(error);
  if (held.empty()) return error;
  if (wait.held) wait.held(held);
  const Clock::time_point give_up = Clock::now() + kPatience;
  milliseconds pause = kFirstPause;
  while (true) {
    const Clock::duration left = give_up - Clock::now();
    if (left <= Clock::duration::zero()) break;
    Pause(std::min<milliseconds>(pause, std::chrono::duration_cast<milliseconds>(left) + milliseconds(1)), wait);
    pause = std::min(pause * 2, kLongestPause);
    error = attempt();
    if (error == 0) return 0;
    const std::string now_held = held_file(error);
    if (now_held.empty()) return error;
    held = now_held;
  }
  if (wait.still_held) wait.still_held(held);
  return error;
}

DWORD RetryWhileHeld(const WaitHooks& wait, const std::string& path, const std::function<DWORD()>& attempt) {
  const std::wstring wide = FilePath(path);
  return RetryWhileHeld(
      wait, [&](DWORD error) { return MayBeHeld(error, wide) ? path : std::string(); }, attempt);
}

}  // namespace platform::win32
