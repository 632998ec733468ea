// A fresh folder per test, with the few file helpers the file tests share.
// Portable: the Windows tests use it as the Linux ones do.
#pragma once

#include <cstdint>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <system_error>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "support/file_contents.h"
#include "support/utf8_paths.h"

namespace testing_support {

namespace fs = std::filesystem;

class TempFolder {
 public:
  // Below the system's temporary folder; the path stays empty when none
  // can be made. create_directory makes a folder only where none was, so
  // the one it makes is this test's alone.
  TempFolder() {
    std::random_device random;
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    for (int i = 0; !ec && i < 100 && path_.empty(); ++i) {
      const fs::path folder = base / ("tavok-test-" + std::to_string(random()));
      if (fs::create_directory(folder, ec)) path_ = folder;
    }
  }
  ~TempFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    // What a test made read-only (folders, and on Windows files) must be
    // writable again to be emptied; links are left alone, not followed.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const fs::path& path() const { return path_; }
  // The folder as UTF-8 text ending in its delimiter, so that a name can be
  // appended directly.
  std::string FolderText() const { return TextOf(path_ / ""); }
  // `name` inside the folder, as UTF-8 text.
  std::string operator/(const std::string& name) const { return TextOf(path_ / PathOf(name)); }

  // The names in the folder (and below, as relative paths), to show that
  // nothing was left behind.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(path_)) {
      names.insert(TextOf(e.path().lexically_relative(path_).generic_u8string()));
    }
    return names;
  }

 private:
  fs::path path_;
};

#ifndef _WIN32
inline mode_t ModeOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}
#endif

}  // namespace testing_support
