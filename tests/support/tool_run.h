// Running one of the command-line tools as a user would, from a test: its
// arguments, its folder, and what it printed.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/file_contents.h"
#include "support/temp_folder.h"

namespace testing_support {

// The tool `name` from the build's output folder, which ctest names in
// TAVOK_BIN; empty when run without it.
inline std::string ToolPath(const std::string& name) {
  const char* bin = std::getenv("TAVOK_BIN");
  return bin == nullptr ? std::string() : std::string(bin) + "/" + name;
}

// Starts `program` with `args`, its standard output into the file `out` and
// its standard error into `err` (each thrown away when empty), in `folder`
// (this one when empty). A run that hangs is ended by SIGALRM after a
// minute rather than stalling the test.
inline pid_t StartTool(const std::string& program, const std::vector<std::string>& args, const std::string& out = {},
                       const std::string& err = {}, const std::string& folder = {}) {
  // Built before the fork: the child only calls what is safe there.
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const char* out_path = out.empty() ? "/dev/null" : out.c_str();
  const char* err_path = err.empty() ? "/dev/null" : err.c_str();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out_fd = ::open(out_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err_fd = ::open(err_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out_fd < 0 || err_fd < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) ::_exit(127);
    ::alarm(60);
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(127);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

// Waits for a started tool; its wait status.
inline int WaitForTool(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// True once the tool has ended, with its wait status in `status`.
inline bool ToolEnded(pid_t pid, int& status) { return ::waitpid(pid, &status, WNOHANG) == pid; }

inline std::string ReadText(const std::string& path) {
  const std::vector<std::uint8_t> bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

struct ToolRun {
  int exit_code = -1;  // -1 when it did not exit by itself
  std::string out;
  std::string err;
};

// Runs `program` with `args` in `folder` (this one when empty) to its end.
inline ToolRun RunTool(const std::string& program, const std::vector<std::string>& args,
                       const std::string& folder = {}) {
  const TempFolder capture;
  const int status = WaitForTool(StartTool(program, args, capture / "out", capture / "err", folder));
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(capture / "out"), ReadText(capture / "err")};
}

}  // namespace testing_support
