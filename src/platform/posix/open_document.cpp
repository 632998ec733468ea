// posix/: Linux itself (files, paths, processes, xdg-open), as any program uses it; nothing here knows of Wine.
// Opening a document with the desktop's usual program, through xdg-open.
//
// xdg-open often becomes the viewer itself, so it may run as long as the
// document stays open. It runs as a grandchild: the child waits briefly for
// its verdict and then leaves, so the viewer is never our child and leaves
// no zombie behind, however long it lives. Between fork and exec only
// async-signal-safe calls are made, since the window toolkit runs threads.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/posix/open_document.h"
#include "platform/resolve_path.h"

extern char** environ;

namespace platform::posix {
namespace {

constexpr char kOpener[] = "xdg-open";

enum ChildExit : int { kStarted = 0, kFailed = 1 };

// The opener's file in $PATH, found here because execvp may allocate.
std::string FindInPath(const std::string& program) {
  const char* env = std::getenv("PATH");
  const std::string path = env ? env : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find(':', start);
    const std::size_t length = (end == std::string::npos ? path.size() : end) - start;
    // An empty entry means the current folder.
    const std::string candidate = (length == 0 ? std::string(".") : path.substr(start, length)) + "/" + program;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (end == std::string::npos) return {};
    start = end + 1;
  }
}

long ElapsedMilliseconds(const timespec& since) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - since.tv_sec) * 1000 + (now.tv_nsec - since.tv_nsec) / 1000000;
}

// Runs in the child: starts the opener and tells how it went.
[[noreturn]] void RunOpener(const char* file, char* const argv[], long verdict_milliseconds) {
  const pid_t opener = fork();
  if (opener < 0) _exit(kFailed);
  if (opener == 0) {
    setsid();  // the viewer outlives us and our terminal's signals
    // Exec keeps a blocked or ignored signal so; the viewer starts clean.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    execve(file, argv, environ);
    _exit(127);
  }
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  const timespec pause{0, 20 * 1000 * 1000};
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(opener, &status, WNOHANG);
    if (done == opener) _exit(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? kStarted : kFailed);
    if (done < 0 && errno != EINTR) _exit(kFailed);
    if (ElapsedMilliseconds(start) >= verdict_milliseconds) _exit(kStarted);  // still running: it has the document
    nanosleep(&pause, nullptr);
  }
}

}  // namespace

bool OpenDocument(const std::string& path, std::chrono::milliseconds verdict_window) {
  if (path.empty()) return false;
  const std::string file = FindInPath(kOpener);
  if (file.empty()) return false;
  // The document is found as Windows would find it, in any letter case. A
  // name that begins with "-" would be read as an option.
  const std::string resolved = ResolvePath(path);
  std::string argument = resolved[0] == '-' ? "./" + resolved : resolved;
  std::string name = kOpener;
  char* const argv[] = {name.data(), argument.data(), nullptr};

  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) RunOpener(file.c_str(), argv, static_cast<long>(verdict_window.count()));
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == kStarted;
}

}  // namespace platform::posix
