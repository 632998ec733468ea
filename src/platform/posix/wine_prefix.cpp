/*
 * Builds the ordered list of folders that may be Wine prefixes, and words the outcome of a choice
 * among them as one line of text. PrefixSearchList gathers candidates from fixed places under the
 * home folder, taking the Steam ones from the libraries that SteamLibraries reads out of Steam's
 * own lists. Both pass every path through a FolderList, so missing folders and repeats drop out
 * there and the order of the Add calls is the order of the result. A candidate is only known to be
 * a folder; nothing here looks inside it for a registry.
 */
#include "platform/posix/wine_prefix.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <utility>

#include "platform/posix/library_folders.h"
#include "platform/files.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// A libraryfolders.vdf is a few kilobytes; anything far larger is no list.
constexpr std::size_t kMaxVdfSize = 1 << 20;

// Every failure, a file over the cap included, gives the same empty text as an empty file, and a
// partly read list is never returned.
std::string ReadSmallFile(const std::string& path) {
  File fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (fd.Descriptor() < 0 || fstat(fd.Descriptor(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = read(fd.Descriptor(), buffer, sizeof buffer);
    if (n == 0) return text;
    if (n < 0 || text.size() + static_cast<std::size_t>(n) > kMaxVdfSize) return {};
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// The sub-folders of `folder`, in name order; with `numbered`, only the
// all-digit names (Steam's application ids), in numeric order.
std::vector<std::string> SubFolders(const std::string& folder, bool numbered = false) {
  std::vector<std::string> names;
  std::error_code ec;
  // A missing folder sets `ec` at once and gives an empty list; an error midway ends the walk but
  // keeps the names found so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Kept apart from `ec`, so that one entry whose type cannot be read is skipped without ending
    // the walk.
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) continue;
    std::string name = it->path().filename().string();
    if (numbered && (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))) {
      continue;
    }
    names.push_back(std::move(name));
  }
  // Ids are compared as text, shorter first, so no length can overflow a number: "99" comes before
  // "100", which plain text order would reverse.
  std::sort(names.begin(), names.end(), [numbered](const std::string& a, const std::string& b) {
    return numbered && a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return names;
}

// Adds folders that exist, each once however it is reached (Steam's homes
// are often links to one another).
class FolderList {
 public:
  void Add(const std::string& folder) {
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    // Device and inode stay the same through links, so the path added first is the one kept.
    if (!seen_.insert({st.st_dev, st.st_ino}).second) return;
    folders_.push_back(folder);
  }
  const std::vector<std::string>& folders() const { return folders_; }

 private:
  std::set<std::pair<dev_t, ino_t>> seen_;
  std::vector<std::string> folders_;
};

std::vector<std::string> SteamLibraries(const std::string& home) {
  const std::string homes[] = {home + "/.local/share/Steam", home + "/.steam/steam",
                               home + "/.var/app/com.valvesoftware.Steam/.local/share/Steam"};
  FolderList libraries;
  for (const std::string& steam : homes) libraries.Add(steam);
  for (const std::string& steam : homes) {
    // Steam keeps the list in steamapps/, older versions also in config/.
    for (const char* list : {"/steamapps/libraryfolders.vdf", "/config/libraryfolders.vdf"}) {
      for (const std::string& library : ReadLibraryFolders(ReadSmallFile(steam + list))) libraries.Add(library);
    }
  }
  return libraries.folders();
}

}  // namespace

std::vector<std::string> PrefixSearchList(const std::string& home) {
  FolderList prefixes;
  // With no home the paths below would start at the root, such as "/.wine".
  if (home.empty()) return {};
  prefixes.Add(home + "/.wine");
  for (const std::string& name : SubFolders(home + "/Games")) prefixes.Add(home + "/Games/" + name);
  for (const std::string& bottles : {home + "/.local/share/bottles/bottles",
                                    home + "/.var/app/com.usebottles.bottles/data/bottles/bottles"}) {
    for (const std::string& name : SubFolders(bottles)) prefixes.Add(bottles + "/" + name);
  }
  for (const std::string& library : SteamLibraries(home)) {
    const std::string compatdata = library + "/steamapps/compatdata";
    // An id folder without a "pfx" folder inside is dropped by Add.
    for (const std::string& id : SubFolders(compatdata, true)) prefixes.Add(compatdata + "/" + id + "/pfx");
  }
  const std::string playonlinux = home + "/.PlayOnLinux/wineprefix";
  for (const std::string& name : SubFolders(playonlinux)) prefixes.Add(playonlinux + "/" + name);
  return prefixes.folders();
}

std::string DescribeChoice(const PrefixChoice& choice) {
  using How = PrefixChoice::How;
  switch (choice.how) {
    case How::Named:
      return "Wine prefix " + choice.prefix + " (from --prefix)";
    case How::Environment:
      return "Wine prefix " + choice.prefix + " (from WINEPREFIX)";
    case How::Searched:
      return "Wine prefix " + choice.prefix + " (found holding the game's record)";
    case How::Default:
      break;
  }
  return "Wine prefix " + (choice.prefix.empty() ? std::string("unknown") : choice.prefix) +
         " (no prefix holds the game's record)";
}

}  // namespace platform
