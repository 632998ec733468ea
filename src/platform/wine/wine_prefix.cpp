// wine/: finding the game under Wine on Linux (prefixes, launchers, registry, drive letters, the running game).
#include "platform/wine/wine_prefix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string_view>
#include <utility>

#include "platform/files.h"
#include "platform/posix/small_file.h"
#include "platform/wine/launcher_configs.h"
#include "platform/wine/library_folders.h"

namespace platform::wine {
namespace {

namespace fs = std::filesystem;

// Launchers' lists and configurations are a few kilobytes; anything far
// larger is none of them.
constexpr std::size_t kMaxConfigSize = 1 << 20;

// The file's text; empty when it is missing, damaged or too large.
std::string ReadConfig(const std::string& path) {
  posix::SmallFile file = posix::ReadSmallFile(path, kMaxConfigSize);
  return file.status == posix::SmallFile::Status::Read ? std::move(file.text) : std::string();
}

// The full paths of the plain files in `folder` whose names end in
// `ending`, in name order.
std::vector<std::string> FilesEndingIn(const std::string& folder, std::string_view ending) {
  std::vector<std::string> files;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    const std::string name = it->path().filename().string();
    if (name.size() > ending.size() && name.ends_with(ending) && it->is_regular_file(type_ec)) {
      files.push_back(it->path().string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The sub-folders of `folder`, in name order; with `numbered`, only the
// all-digit names (Steam's application ids), in numeric order.
std::vector<std::string> SubFolders(const std::string& folder, bool numbered = false) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_directory(type_ec)) continue;
    std::string name = it->path().filename().string();
    if (numbered &&
        (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))) {
      continue;
    }
    names.push_back(std::move(name));
  }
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
    if (!seen_.insert({st.st_dev, st.st_ino}).second) return;
    folders_.push_back(folder);
  }
  const std::vector<std::string>& folders() const { return folders_; }

 private:
  std::set<std::pair<dev_t, ino_t>> seen_;
  std::vector<std::string> folders_;
};

std::vector<std::string> SteamLibraries(const std::string& home) {
  // Its own install, Debian's, the Flatpak and the Snap.
  const std::string homes[] = {home + "/.local/share/Steam", home + "/.steam/steam",
                               home + "/.var/app/com.valvesoftware.Steam/.local/share/Steam",
                               home + "/snap/steam/common/.local/share/Steam"};
  FolderList libraries;
  for (const std::string& steam : homes) libraries.Add(steam);
  for (const std::string& steam : homes) {
    // Steam keeps the list in steamapps/, older versions also in config/.
    for (const char* list : {"/steamapps/libraryfolders.vdf", "/config/libraryfolders.vdf"}) {
      for (const std::string& library : ReadLibraryFolders(ReadConfig(steam + list))) libraries.Add(library);
    }
  }
  return libraries.folders();
}

// Lutris installs into ~/Games/<slug> by default, store games one level
// deeper (~/Games/<store>/<slug>); only prefixes are taken from that level.
void AddGamesFolders(const std::string& home, FolderList& prefixes) {
  const std::string games = home + "/Games";
  for (const std::string& name : SubFolders(games)) {
    prefixes.Add(games + "/" + name);
    for (const std::string& slug : SubFolders(games + "/" + name)) {
      const std::string nested = games + "/" + name + "/" + slug;
      if (IsPlainFile(nested + "/user.reg")) prefixes.Add(nested);
    }
  }
}

// Each Lutris game names its prefix, wherever the player put it; the
// configurations moved from ~/.config to ~/.local/share, the Flatpak keeps
// them in its own data folder.
void AddLutrisPrefixes(const std::string& home, FolderList& prefixes) {
  for (const std::string& folder : {home + "/.config/lutris/games", home + "/.local/share/lutris/games",
                                    home + "/.var/app/net.lutris.Lutris/data/lutris/games"}) {
    for (const std::string& file : FilesEndingIn(folder, ".yml")) {
      if (const auto prefix = LutrisGamePrefix(ReadConfig(file), home)) prefixes.Add(*prefix);
    }
  }
}

// Heroic names each game's prefix in its game configuration and makes them
// under ~/Games/Heroic/Prefixes/default/<game>; a Proton prefix is the pfx/
// folder inside.
void AddHeroicPrefixes(const std::string& home, FolderList& prefixes) {
  const auto add = [&prefixes](const std::string& prefix) {
    prefixes.Add(prefix);
    prefixes.Add(prefix + "/pfx");
  };
  for (const std::string& config :
       {home + "/.config/heroic", home + "/.var/app/com.heroicgameslauncher.hgl/config/heroic"}) {
    for (const std::string& file : FilesEndingIn(config + "/GamesConfig", ".json")) {
      for (const std::string& prefix : HeroicWinePrefixes(ReadConfig(file), home)) add(prefix);
    }
  }
  const std::string defaults = home + "/Games/Heroic/Prefixes/default";
  for (const std::string& name : SubFolders(defaults)) add(defaults + "/" + name);
}

// Bottles keeps its bottles in its data folder, or in the folder its
// data.yml names instead.
void AddBottles(const std::string& home, FolderList& prefixes) {
  for (const std::string& data :
       {home + "/.local/share/bottles", home + "/.var/app/com.usebottles.bottles/data/bottles"}) {
    std::vector<std::string> folders = {data + "/bottles"};
    if (const auto custom = BottlesCustomPath(ReadConfig(data + "/data.yml"))) folders.push_back(*custom);
    for (const std::string& bottles : folders) {
      for (const std::string& name : SubFolders(bottles)) prefixes.Add(bottles + "/" + name);
    }
  }
}

}  // namespace

std::vector<std::string> PrefixSearchList(const std::string& home) {
  FolderList prefixes;
  if (home.empty()) return {};
  prefixes.Add(home + "/.wine");
  AddGamesFolders(home, prefixes);
  AddLutrisPrefixes(home, prefixes);
  AddHeroicPrefixes(home, prefixes);
  AddBottles(home, prefixes);
  for (const std::string& library : SteamLibraries(home)) {
    const std::string compatdata = library + "/steamapps/compatdata";
    for (const std::string& id : SubFolders(compatdata, true)) prefixes.Add(compatdata + "/" + id + "/pfx");
  }
  const std::string playonlinux = home + "/.PlayOnLinux/wineprefix";
  for (const std::string& name : SubFolders(playonlinux)) prefixes.Add(playonlinux + "/" + name);
  // Made by hand or by winetricks; last, so that a game the places above
  // found is still found where it was.
  for (const std::string& name : SubFolders(home)) {
    if (name.starts_with(".wine-") || name.starts_with(".wine_")) prefixes.Add(home + "/" + name);
  }
  const std::string winetricks = home + "/.local/share/wineprefixes";
  for (const std::string& name : SubFolders(winetricks)) prefixes.Add(winetricks + "/" + name);
  return prefixes.folders();
}

}  // namespace platform::wine
