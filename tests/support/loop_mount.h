// A small file system in an image file, mounted on a loop device for the
// length of a test: XFS, whose files can share extents; ext4, as small as a
// full disk needs or remounted read-only; NTFS through ntfs-3g, as Linux
// mounts a Windows drive. Needs root, the file system's tools and loop
// devices; says why when it cannot be had.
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

// A file system as the loop mount makes it.
struct LoopFileSystem {
  std::string type;               // for mount -t
  std::vector<std::string> mkfs;  // made on the image, its path last
  std::string package;            // where its tools come from, for the reason
  std::string size;               // of the image, for truncate -s
};

inline LoopFileSystem Xfs(const std::string& size = "320M") {
  return {"xfs", {"mkfs.xfs", "-q", "-f"}, "xfsprogs", size};
}
// No blocks kept for root, so that a test run as root sees the free space a
// player would.
inline LoopFileSystem Ext4(const std::string& size = "16M") {
  return {"ext4", {"mkfs.ext4", "-q", "-F", "-m", "0"}, "e2fsprogs", size};
}
inline LoopFileSystem Ntfs() { return {"ntfs-3g", {"mkntfs", "-q", "-F", "-Q"}, "ntfs-3g", "16M"}; }
inline LoopFileSystem Fat32() { return {"vfat", {"mkfs.vfat", "-F", "32"}, "dosfstools", "64M"}; }

class LoopMount {
 public:
  explicit LoopMount(const LoopFileSystem& fs = Xfs()) : type_(fs.type) {
    if (::geteuid() != 0) {
      why_ = "mounting needs root";
      return;
    }
    std::vector<std::string> mkfs = fs.mkfs;
    mkfs.push_back(image());
    if (!RunQuietly({"truncate", "-s", fs.size, image()}) || !RunQuietly(mkfs)) {
      why_ = "cannot make a " + fs.type + " image (is " + fs.package + " installed?)";
      return;
    }
    fs::create_directory(path());
    if (!Mount("loop")) {
      why_ = "cannot mount a " + fs.type + " image on a loop device here";
      return;
    }
    mounted_ = true;
  }
  ~LoopMount() { Unmount(); }
  LoopMount(const LoopMount&) = delete;
  LoopMount& operator=(const LoopMount&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  std::string path() const { return folder_ / "mnt"; }

  // Makes the mounted file system read-only, as a drive mounted so: in
  // place where the driver lets it, else mounted again read-only (FUSE).
  [[nodiscard]] bool RemountReadOnly() {
    if (!mounted_) return false;
    if (RunQuietly({"mount", "-o", "remount,ro", path()})) return true;
    Unmount();
    mounted_ = Mount("loop,ro");
    return mounted_;
  }

 private:
  std::string image() const { return folder_ / "fs.img"; }
  bool Mount(const std::string& options) { return RunQuietly({"mount", "-t", type_, "-o", options, image(), path()}); }
  void Unmount() {
    if (mounted_ && (RunQuietly({"umount", path()}) || ::umount2(path().c_str(), MNT_DETACH) == 0)) mounted_ = false;
  }

  TempFolder folder_;
  std::string type_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace testing_support
