// A fresh folder per test, with the few file helpers the file tests share.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/file_contents.h"

namespace testing_support {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    std::string templ = (fs::temp_directory_path() / "tavok-test-XXXXXX").string();
    if (::mkdtemp(templ.data()) != nullptr) path_ = templ;
  }
  ~TempFolder() {
    std::error_code ec;
    // Folders a test made read-only must be writable again to be emptied.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (it->is_directory() && !it->is_symlink()) ::chmod(it->path().c_str(), 0700);
    }
    fs::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const fs::path& path() const { return path_; }
  // `name` inside the folder, as a native path text.
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

  // The names in the folder (and below, as relative paths), to show that
  // nothing was left behind.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(path_)) {
      names.insert(e.path().lexically_relative(path_).string());
    }
    return names;
  }

 private:
  fs::path path_;
};

inline mode_t ModeOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

}  // namespace testing_support
