// Running code in a forked child under injected system-call faults: a call
// made to fail with an error, or the process killed at that call. The faults
// are seccomp filters, so the code under test runs unchanged on real files.
#pragma once

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace testing_support {

// How a forked child ended and the lines it sent back.
struct ChildResult {
  bool exited = false;
  int exit_code = -1;
  int signal = 0;  // the signal that ended it, when it did not exit
  std::vector<std::string> lines;
};

// Lines from the child to the parent, one at a time.
class PipeLog final {
 public:
  explicit PipeLog(int fd) : fd_(fd) {}
  void AddLine(const std::string& text) {
    const std::string line = text + "\n";
    std::size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_;
};

// Runs `body(log)` in a forked child and returns how it ended; the exit code
// is what `body` returns.
template <class Body>
ChildResult RunInChild(Body body) {
  ChildResult result;
  int fds[2];
  if (::pipe(fds) != 0) return result;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    PipeLog log(fds[1]);
    const int code = body(log);
    ::_exit(code);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exited = WIFEXITED(status);
  result.exit_code = result.exited ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    result.lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

// One system call to intercept; with `argument` >= 0 only the calls whose
// argument has `value` in its low 32 bits.
struct SyscallFault {
  long number = -1;
  int argument = -1;
  std::uint32_t value = 0;
  std::uint32_t action = SECCOMP_RET_ALLOW;
};

#ifdef SECCOMP_RET_KILL_PROCESS
inline constexpr std::uint32_t kKillProcess = SECCOMP_RET_KILL_PROCESS;
#else
inline constexpr std::uint32_t kKillProcess = SECCOMP_RET_KILL;
#endif

inline std::uint32_t FailWith(int error) { return SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & 0xFFFF); }

// The calls by which the C library renames, unlinks or opens, whichever it uses.
inline std::vector<long> RenameCalls() {
  return {
#ifdef __NR_rename
      __NR_rename,
#endif
      __NR_renameat,
#ifdef __NR_renameat2
      __NR_renameat2,
#endif
  };
}
inline std::vector<long> UnlinkCalls() {
  return {
#ifdef __NR_unlink
      __NR_unlink,
#endif
      __NR_unlinkat,
  };
}

// Installs the faults in the calling process for the rest of its life.
// Meant for forked children only. The filter is checked against the native
// calls of this process; calls through a foreign ABI are not expected here.
inline bool InstallSyscallFaults(const std::vector<SyscallFault>& faults) {
  constexpr std::size_t kLowWord = offsetof(seccomp_data, args) + (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0 : 4);
  std::vector<sock_filter> program;
  for (const SyscallFault& f : faults) {
    const bool with_argument = f.argument >= 0;
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(f.number), 0,
                               static_cast<std::uint8_t>(with_argument ? 3 : 1)));
    if (with_argument) {
      program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                                 static_cast<std::uint32_t>(kLowWord + 8 * static_cast<std::size_t>(f.argument))));
      program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, f.value, 0, 1));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, f.action));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog fprog{static_cast<unsigned short>(program.size()), program.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) == 0;
}

// The same action for each of `numbers`.
inline std::vector<SyscallFault> Each(const std::vector<long>& numbers, std::uint32_t action) {
  std::vector<SyscallFault> faults;
  for (long n : numbers) faults.push_back({n, -1, 0, action});
  return faults;
}

}  // namespace testing_support
