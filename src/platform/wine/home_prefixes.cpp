// wine/: finding the game under Wine on Linux (prefixes, launchers, registry, drive letters, the running game).
#include "platform/wine/home_prefixes.h"

#include <sys/stat.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <set>
#include <utility>

#include "platform/files.h"

namespace platform::wine {
namespace {

namespace fs = std::filesystem;

struct SubFolder {
  std::string name;
  bool link = false;
};

// The folders in `folder` (links to folders included), in name order.
std::vector<SubFolder> SubFoldersOf(const std::string& folder) {
  std::vector<SubFolder> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) continue;
    found.push_back({it->path().filename().string(), it->is_symlink(type_ec)});
  }
  std::sort(found.begin(), found.end(), [](const SubFolder& a, const SubFolder& b) { return a.name < b.name; });
  return found;
}

// `path` resolves to a folder inside `real_home` (itself resolved).
bool LeadsInside(const std::string& path, const std::string& real_home) {
  std::error_code ec;
  const std::string target = fs::canonical(path, ec).string();
  return !ec && target.size() > real_home.size() && target.starts_with(real_home) &&
         (real_home == "/" || target[real_home.size()] == '/');
}

}  // namespace

bool IsWinePrefix(const std::string& folder) {
  return IsPlainFile(folder + "/user.reg") && IsPlainFile(folder + "/system.reg") && IsFolder(folder + "/drive_c");
}

HomePrefixes FindHomePrefixes(const std::string& home, const std::function<bool()>& time_is_up) {
  HomePrefixes found;
  std::error_code ec;
  const std::string real_home = home.empty() ? std::string() : fs::canonical(home, ec).string();
  if (real_home.empty() || ec) return found;

  // Each folder once, by what it is rather than how it is named: links
  // inside the home may lead back up.
  std::set<std::pair<dev_t, ino_t>> seen;
  const auto first_time = [&seen](const std::string& folder) {
    struct stat st;
    return stat(folder.c_str(), &st) == 0 && seen.insert({st.st_dev, st.st_ino}).second;
  };
  struct Folder {
    std::string path;
    int depth;
  };
  std::deque<Folder> to_list;
  first_time(home);
  to_list.push_back({home, 0});
  while (!to_list.empty()) {
    if (time_is_up()) {
      found.cut_short = true;
      break;
    }
    const Folder folder = std::move(to_list.front());
    to_list.pop_front();
    for (const SubFolder& sub : SubFoldersOf(folder.path)) {
      const std::string path = folder.path + "/" + sub.name;
      if (sub.link && !LeadsInside(path, real_home)) continue;
      const bool prefix = IsWinePrefix(path);
      // A prefix's own folders hold Windows programs, not other prefixes.
      const bool enter = !prefix && !sub.name.starts_with('.') && folder.depth + 1 < kHomeSearchDepth;
      if ((!prefix && !enter) || !first_time(path)) continue;
      if (prefix) {
        found.prefixes.push_back(path);
      } else {
        to_list.push_back({path, folder.depth + 1});
      }
    }
  }
  return found;
}

HomePrefixes FindHomePrefixes(const std::string& home) {
  const auto deadline = std::chrono::steady_clock::now() + kHomeSearchLimit;
  return FindHomePrefixes(home, [deadline] { return std::chrono::steady_clock::now() >= deadline; });
}

}  // namespace platform::wine
