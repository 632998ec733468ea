// A small XFS file system in an image file, mounted on a loop device for
// the length of a test: a file system whose files can share extents.
// Needs root, mkfs.xfs and loop devices; says why when it cannot be had.
#pragma once

#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/temp_folder.h"

extern char** environ;

namespace testing_support {

// Runs a program with its output hidden; true when it exits with 0.
inline bool RunQuietly(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class XfsMount {
 public:
  XfsMount() {
    if (::geteuid() != 0) {
      why_ = "mounting needs root";
      return;
    }
    const std::string image = folder_ / "xfs.img";
    if (!RunQuietly({"truncate", "-s", "320M", image}) || !RunQuietly({"mkfs.xfs", "-q", "-f", image})) {
      why_ = "cannot make an XFS image (is xfsprogs installed?)";
      return;
    }
    fs::create_directory(path());
    if (!RunQuietly({"mount", "-o", "loop", image, path()})) {
      why_ = "cannot mount an XFS image on a loop device here";
      return;
    }
    mounted_ = true;
  }
  ~XfsMount() {
    if (mounted_) ::umount2(path().c_str(), MNT_DETACH);
  }
  XfsMount(const XfsMount&) = delete;
  XfsMount& operator=(const XfsMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  std::string path() const { return folder_ / "mnt"; }

 private:
  TempFolder folder_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace testing_support
