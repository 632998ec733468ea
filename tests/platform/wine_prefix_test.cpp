// Finding the game's Wine prefix in fixture home folders laid out as each
// launcher lays out its prefixes, and asking a running wineserver.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "game/game.h"
#include "game/update.h"
#include "platform/services.h"
#include "platform/wine/home_prefixes.h"
#include "platform/wine/install_record.h"
#include "platform/wine/wine_prefix.h"
#include "platform/wine/wine_query.h"
#include "support/other_case.h"
#include "support/user_reg_text.h"
#include "support/temp_folder.h"

// POSIX leaves this declaration to the program; FakeWineServer hands it to execve so that its
// child keeps the environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Kind = platform::InstallRecord::Kind;
using How = platform::InstallRecord::Origin::How;

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before setenv or unsetenv runs, since the pointer from getenv may
    // not outlast the change. had_ is kept apart from the text so that a variable that was set but
    // empty comes back empty rather than unset.
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    // A null value means the variable is to be absent, which is not the same as empty.
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  // A copy would restore the variable a second time, possibly after another object had changed it.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_, old_;
  bool had_ = false;
};

// Binary mode keeps \r and raw bytes as given. An existing file is replaced, which the tests use
// to change a registry or a list between two questions. The temporary stream closes at the end of
// the statement, so the text is on disk before the caller goes on.
void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

using testing_support::RecordLine;
using testing_support::UserRegWithRecord;

// The files every installation has, in `folder`: the scenario's name in
// another case, which Windows finds all the same.
void WriteGame(const fs::path& folder) {
  Write(folder / game::kExecutable.game_file, "exe");
  Write(folder / testing_support::InUpperCase(game::kScenario.game_file), "scb");
}

// A Lutris game configuration as Lutris writes it, naming `prefix`.
std::string LutrisGame(const std::string& prefix) {
  // The prefix stands in both the exe line and the prefix line, so a reader has to go by the key
  // and not by the first path it meets. The doubled backslashes put the YAML escapes themselves
  // into the file, not the characters.
  return "game:\n  exe: " + prefix + "/drive_c/Games/Tavok/" + std::string(game::kProgramFile) +
         "\n  prefix: " + prefix +
         "\ngame_slug: tavok\nname: \"\\u30BF\\u30F4\\u30A9\\u30AF\"\nrunner: wine\nslug: tavok\nsystem: {}\n"
         "wine:\n  version: lutris-GE-Proton8-26-x86_64\n";
}

// A Heroic game configuration as Heroic writes it, naming `prefix`.
std::string HeroicGame(const std::string& prefix) {
  // The game's object has two plain values beside it, a string and a boolean, so a reader cannot
  // take every member of the top level for a game.
  return "{\n  \"Tavok\": {\n    \"autoInstallDxvk\": true,\n    \"winePrefix\": \"" + prefix +
         "\",\n    \"wineVersion\": {\n      \"bin\": \"/usr/bin/wine\",\n      \"name\": \"Wine Default\",\n"
         "      \"type\": \"wine\"\n    }\n  },\n  \"version\": \"v0\",\n  \"explicit\": true\n}\n";
}

// Bottles' data.yml with a custom bottles folder.
std::string BottlesData(const std::string& folder) { return "custom_bottles_path: " + folder + "\n"; }

// What a prefix holds.
enum class Holds {
  Game,           // a record naming C:\Games\Tavok\, which holds the game
  StaleRecord,    // a record naming a folder that is gone
  NoRecord,       // a registry without the game's key
  DamagedRecord,  // the game's value of a type it never has
  DamagedFile,    // a user.reg that is no registry file at all
  Folder,         // just an empty folder
};

// A fixture home folder: HOME points here, WINEPREFIX is unset.
class WinePrefixSearch : public ::testing::Test {
 protected:
  // An empty string given to ChoosePrefix stands for no --prefix. With WINEPREFIX unset as well,
  // the search through the home is what remains, whatever the environment of the person running
  // the tests.
  WinePrefixSearch() : home_env_("HOME", folder_.path().c_str()), prefix_env_("WINEPREFIX", nullptr) {}

  fs::path Home() const { return folder_.path(); }

  // Makes a prefix at `path` (relative to home, or absolute) holding `holds`.
  std::string MakePrefix(const std::string& path, Holds holds) {
    // An absolute path is used as it stands, which is how tests put a prefix on the second disk.
    const fs::path prefix = fs::path(path).is_absolute() ? fs::path(path) : Home() / path;
    fs::create_directories(prefix / "dosdevices");
    fs::create_directories(prefix / "drive_c");
    // The target is relative to dosdevices, so it leads to this prefix's own drive_c. Making a
    // link that exists already throws, so a test that wants the same prefix with other contents
    // has to remove it first.
    fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
    // Each kind but the empty folder gets a system.reg beside its user.reg; the walk through the
    // home does not take a user.reg alone for a prefix.
    if (holds != Holds::Folder)
      Write(prefix / "system.reg", "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n");
    switch (holds) {
      case Holds::Game:
        WriteGame(prefix / "drive_c/Games/Tavok");
        Write(prefix / "user.reg", UserRegWithRecord(RecordLine(R"("C:\\Games\\Tavok\\")")));
        break;
      case Holds::StaleRecord:
        Write(prefix / "user.reg", UserRegWithRecord(RecordLine(R"("C:\\Games\\Gone\\")")));
        break;
      case Holds::NoRecord:
        Write(prefix / "user.reg", "WINE REGISTRY Version 2\n\n[Software\\\\Wine] 1\n\"Version\"=\"win10\"\n");
        break;
      case Holds::DamagedRecord: Write(prefix / "user.reg", UserRegWithRecord(RecordLine("dword:00000001"))); break;
      case Holds::DamagedFile:
        // The length is given because the text starts with zero bytes, at which a plain literal
        // would end: 3 bytes and the 11 of "ELF garbage" make 14. The literal is split since E is
        // a hex digit and would otherwise be read into \x7f.
        Write(prefix / "user.reg", std::string("\0\0\x7f"
                                               "ELF garbage",
                                               14));
        break;
      case Holds::Folder: break;
    }
    // The full path, in the form the tests compare with the prefix an answer names.
    return prefix.string();
  }

  // Declared before the environment members because HOME is set from its path: members are built
  // in this order and destroyed in reverse, so HOME is restored before the folder goes.
  testing_support::TempFolder folder_;
  testing_support::TempFolder elsewhere_;  // a second disk, for a Steam library
  ScopedEnv home_env_, prefix_env_;
};

// The places are made in an order unlike the wanted one, so the result has to come from the
// search's own ranking. The list names candidates, not proven prefixes: Games/gog and the parent
// of a pfx folder are in it too.
TEST_F(WinePrefixSearch, SearchesEachLaunchersPlacesInOrder) {
  const std::string library = (elsewhere_.path() / "SteamLibrary").string();
  MakePrefix(".PlayOnLinux/wineprefix/Tavok", Holds::Folder);
  MakePrefix(library + "/steamapps/compatdata/1234/pfx", Holds::Folder);
  // With 9 made next to it, this shows that application ids sort as numbers: as text, 10 would
  // come before 9.
  MakePrefix(".local/share/Steam/steamapps/compatdata/10/pfx", Holds::Folder);
  MakePrefix(".local/share/Steam/steamapps/compatdata/9/pfx", Holds::Folder);
  fs::create_directories(Home() / ".local/share/Steam/steamapps/compatdata/backup/pfx");  // no application id
  MakePrefix(".var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps/compatdata/5/pfx", Holds::Folder);
  MakePrefix("snap/steam/common/.local/share/Steam/steamapps/compatdata/7/pfx", Holds::Folder);
  MakePrefix(".var/app/com.usebottles.bottles/data/bottles/bottles/Flat", Holds::Folder);
  MakePrefix(".local/share/bottles/bottles/Native", Holds::Folder);
  const std::string custom_bottles = (elsewhere_.path() / "Bottles").string();
  MakePrefix(custom_bottles + "/Custom", Holds::Folder);
  // The bottles folder named here is searched in addition to the usual one, and its bottles come
  // right after those of the installation that names it.
  Write(Home() / ".local/share/bottles/data.yml", BottlesData(custom_bottles));
  MakePrefix("Games/tavok", Holds::Folder);
  MakePrefix("Games/another-game", Holds::Folder);
  // Both gog and the prefix inside it are listed. The next line's Extras is not: one level down, a
  // folder has to be a prefix to count.
  MakePrefix("Games/gog/tavok", Holds::NoRecord);           // a store install: a prefix one level deeper
  fs::create_directories(Home() / "Games/gog/Extras/sub");  // no prefix
  // Lutris's games name their prefixes, one on another disk; each counts once.
  const std::string lutris_prefix = (elsewhere_.path() / "Lutris/tavok").string();
  MakePrefix(lutris_prefix, Holds::Folder);
  Write(Home() / ".config/lutris/games/tavok-1712345678.yml", LutrisGame(lutris_prefix));
  // This configuration names a prefix already listed through the Games folder, so it must add
  // nothing. The one before it names a folder that can be found in no other way.
  Write(Home() / ".local/share/lutris/games/gog-1712345679.yml", LutrisGame((Home() / "Games/gog/tavok").string()));
  const std::string flatpak_lutris_prefix = (elsewhere_.path() / "FlatLutris").string();
  MakePrefix(flatpak_lutris_prefix, Holds::Folder);
  Write(Home() / ".var/app/net.lutris.Lutris/data/lutris/games/x-1.yml", LutrisGame(flatpak_lutris_prefix));
  // Heroic: a Proton prefix on another disk, then its default folder.
  const std::string heroic_prefix = (elsewhere_.path() / "Heroic/Tavok").string();
  // The configuration names the folder above pfx. Both are wanted, the named folder first, because
  // the setting alone does not say whether the prefix is that folder or the pfx inside it.
  MakePrefix(heroic_prefix + "/pfx", Holds::Folder);
  Write(Home() / ".config/heroic/GamesConfig/Tavok.json", HeroicGame(heroic_prefix));
  MakePrefix("Games/Heroic/Prefixes/default/Other", Holds::Folder);
  // Other is named by this file and also lies in the default folder that is listed after it; the
  // wanted list has it once.
  Write(Home() / ".var/app/com.heroicgameslauncher.hgl/config/heroic/GamesConfig/Other.json",
        HeroicGame((Home() / "Games/Heroic/Prefixes/default/Other").string()));
  MakePrefix("Games/Heroic/Prefixes/default/Tavok", Holds::Folder);
  MakePrefix(".wine", Holds::Folder);
  // Made by hand beside the default prefix, and by winetricks.
  MakePrefix(".wine_old", Holds::Folder);
  // Listed before .wine_old, since - sorts before _ in byte order. Such a name has to go on with
  // one of these two characters after .wine, which leaves .winery out.
  MakePrefix(".wine-tavok", Holds::Folder);
  MakePrefix(".winery", Holds::Folder);  // no prefix beside ~/.wine
  MakePrefix(".local/share/wineprefixes/tavok", Holds::Folder);
  MakePrefix(".local/share/wineprefixes/dx9", Holds::Folder);
  // ~/.steam/steam is usually a link to Steam's home; each prefix counts once.
  fs::create_directories(Home() / ".steam");
  fs::create_directory_symlink(Home() / ".local/share/Steam", Home() / ".steam/steam");
  // Entry 0 is Steam's own home again, a third way to the same prefixes besides the folder and the
  // link. Entry 1 is the library on the other disk, whose prefixes follow those of all the Steam
  // homes.
  Write(Home() / ".local/share/Steam/steamapps/libraryfolders.vdf",
        "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + (Home() / ".local/share/Steam").string() +
            "\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + library + "\"\n\t}\n}\n");

  const std::string home = Home().string();
  const std::vector<std::string> want = {
      home + "/.wine",
      home + "/Games/Heroic",
      home + "/Games/another-game",
      home + "/Games/gog",
      home + "/Games/gog/tavok",
      home + "/Games/tavok",
      lutris_prefix,
      flatpak_lutris_prefix,
      heroic_prefix,
      heroic_prefix + "/pfx",
      home + "/Games/Heroic/Prefixes/default/Other",
      home + "/Games/Heroic/Prefixes/default/Tavok",
      home + "/.local/share/bottles/bottles/Native",
      custom_bottles + "/Custom",
      home + "/.var/app/com.usebottles.bottles/data/bottles/bottles/Flat",
      home + "/.local/share/Steam/steamapps/compatdata/9/pfx",
      home + "/.local/share/Steam/steamapps/compatdata/10/pfx",
      home + "/.var/app/com.valvesoftware.Steam/.local/share/Steam/steamapps/compatdata/5/pfx",
      home + "/snap/steam/common/.local/share/Steam/steamapps/compatdata/7/pfx",
      library + "/steamapps/compatdata/1234/pfx",
      home + "/.PlayOnLinux/wineprefix/Tavok",
      home + "/.wine-tavok",
      home + "/.wine_old",
      home + "/.local/share/wineprefixes/dx9",
      home + "/.local/share/wineprefixes/tavok",
  };
  // Comparing the whole list checks the order, the absence of duplicates and the absence of extra
  // folders at once.
  EXPECT_EQ(platform::wine::PrefixSearchList(home), want);
}

TEST_F(WinePrefixSearch, TakesTheFirstPrefixWhoseRecordNamesTheGame) {
  struct Case {
    const char* what;
    // A map, so the prefixes are made in the order of their names; the order written in a row has
    // no effect.
    std::map<std::string, Holds> prefixes;  // relative to home
    std::string chosen;                     // relative to home; ".wine" when none holds a record
    How how;
    Kind kind;
  };
  const std::string steam = ".local/share/Steam/steamapps/compatdata/";
  const std::string flatpak_bottles = ".var/app/com.usebottles.bottles/data/bottles/bottles/";
  // The rows fix a ranking: a record leading to the game, then a stale record, then a damaged one,
  // then nothing. The place in the search list decides only between equals: Games/b with its stale
  // record beats the damaged Games/a listed before it. A user.reg that is no registry file counts
  // as having no record, since nothing ties it to the game.
  const Case cases[] = {
      {"one damaged, one stale, one right",
       {{".wine", Holds::DamagedFile},
        {"Games/tavok", Holds::StaleRecord},
        {".local/share/bottles/bottles/Tavok", Holds::Game}},
       ".local/share/bottles/bottles/Tavok",
       How::Searched,
       Kind::Value},
      {"the default prefix first",
       {{".wine", Holds::Game}, {"Games/tavok", Holds::Game}},
       ".wine",
       How::Searched,
       Kind::Value},
      {"a stale record only when nothing better turns up",
       {{".wine", Holds::NoRecord}, {steam + "400/pfx", Holds::StaleRecord}, {flatpak_bottles + "B", Holds::NoRecord}},
       steam + "400/pfx",
       How::Searched,
       Kind::Value},
      {"Proton before PlayOnLinux",
       {{steam + "400/pfx", Holds::Game}, {".PlayOnLinux/wineprefix/Tavok", Holds::Game}},
       steam + "400/pfx",
       How::Searched,
       Kind::Value},
      {"PlayOnLinux",
       {{".PlayOnLinux/wineprefix/Tavok", Holds::Game}, {".wine", Holds::StaleRecord}},
       ".PlayOnLinux/wineprefix/Tavok",
       How::Searched,
       Kind::Value},
      {"a damaged record is told when it is all there is",
       {{".wine", Holds::DamagedFile}, {flatpak_bottles + "Tavok", Holds::DamagedRecord}},
       flatpak_bottles + "Tavok",
       How::Searched,
       Kind::Error},
      {"a stale record beats a damaged one",
       {{"Games/a", Holds::DamagedRecord}, {"Games/b", Holds::StaleRecord}},
       "Games/b",
       How::Searched,
       Kind::Value},
      {"a damaged unrelated file is no error", {{".wine", Holds::DamagedFile}}, ".wine", How::NotFound, Kind::NoValue},
      {"nothing installed",
       {{".wine", Holds::NoRecord}, {"Games/x", Holds::Folder}},
       ".wine",
       How::NotFound,
       Kind::NoValue},
  };
  for (const auto& c : cases) {
    // The home is emptied for each row, because prefixes left from the last one would be searched
    // too. HOME holds a path, so it stays right when the folder is made again.
    fs::remove_all(Home());
    fs::create_directory(Home());
    for (const auto& [path, holds] : c.prefixes) MakePrefix(path, holds);
    // Nothing is named and WINEPREFIX is unset, so the answer comes from the search.
    const platform::InstallRecord choice = platform::wine::ChoosePrefix({});
    EXPECT_EQ(choice.origin->prefix, (Home() / c.chosen).string()) << c.what;
    EXPECT_EQ(choice.origin->how, c.how) << c.what;
    EXPECT_EQ(choice.kind, c.kind) << c.what << ": " << choice.text;
    // A stale record is of kind Value too, so the row's own contents tell whether the path below
    // can be expected. The lookup throws when the chosen prefix is not in the row, so each row
    // that expects a value has to list it.
    if (c.kind == Kind::Value && c.prefixes.at(c.chosen) == Holds::Game) {
      EXPECT_EQ(choice.text, choice.origin->prefix + "/dosdevices/c:/Games/Tavok/") << c.what;
    }
    EXPECT_FALSE(platform::wine::DescribeChoice(choice).find(choice.origin->prefix) == std::string::npos) << c.what;
  }
}

// Each launcher's game found from a home laid out as that launcher lays it
// out, past a stale record in ~/.wine; "@" stands for another disk, "~" is
// the home as the launcher writes it.
TEST_F(WinePrefixSearch, FindsTheGameInEachLaunchersOwnLayout) {
  struct Case {
    const char* what;
    // An empty map means that the layout of the folders alone has to lead to the game.
    std::map<std::string, std::string> files;  // relative to home: text
    std::string game;                          // the prefix holding the game
  };
  // A game given as ~/ in a configuration is expected below HOME. For Proton the configuration
  // names @/Heroic/Tavok while the game is in the pfx inside it. The last three rows are in no
  // launcher's place and depend on the walk; a/b/c/tavok lies exactly at its limit of four
  // folders.
  const Case cases[] = {
      {"Steam from Snap", {}, "snap/steam/common/.local/share/Steam/steamapps/compatdata/2000/pfx"},
      {"Lutris, a game on another disk",
       {{".config/lutris/games/tavok-1712345678.yml", LutrisGame("@/tavok")}},
       "@/tavok"},
      {"Lutris's newer configurations", {{".local/share/lutris/games/tavok-1712345678.yml", LutrisGame("@/t")}}, "@/t"},
      {"Lutris from Flatpak",
       {{".var/app/net.lutris.Lutris/data/lutris/games/tavok-1712345678.yml", LutrisGame("@/flat")}},
       "@/flat"},
      {"Lutris, a prefix written from the home folder",
       {{".config/lutris/games/tavok-1712345678.yml", LutrisGame("~/Prefixes/tavok")}},
       "Prefixes/tavok"},
      {"Lutris's store install one level deeper", {}, "Games/gog/tavok"},
      {"Heroic's game configuration, a Proton prefix",
       {{".config/heroic/GamesConfig/Tavok.json", HeroicGame("@/Heroic/Tavok")}},
       "@/Heroic/Tavok/pfx"},
      {"Heroic from Flatpak, a Wine prefix",
       {{".var/app/com.heroicgameslauncher.hgl/config/heroic/GamesConfig/Tavok.json", HeroicGame("@/Tavok")}},
       "@/Tavok"},
      {"Heroic, a prefix written from the home folder",
       {{".config/heroic/GamesConfig/Tavok.json", HeroicGame("~/Prefixes/Heroic/Tavok")}},
       "Prefixes/Heroic/Tavok"},
      {"Heroic's default prefix folder", {}, "Games/Heroic/Prefixes/default/Tavok"},
      {"Bottles' custom bottles folder",
       {{".local/share/bottles/data.yml", BottlesData("@/Bottles")}},
       "@/Bottles/Tavok"},
      {"the Flatpak Bottles' custom bottles folder",
       {{".var/app/com.usebottles.bottles/data/bottles/data.yml", BottlesData("@/FlatBottles")}},
       "@/FlatBottles/Tavok"},
      {"a prefix made by hand beside ~/.wine", {}, ".wine-tavok"},
      {"the same with an underscore", {}, ".wine_tavok"},
      {"winetricks", {}, ".local/share/wineprefixes/tavok"},
      {"a prefix deeper in the home, found by the walk", {}, "Wine/prefixes/tavok"},
      {"a hidden prefix in the home", {}, ".tavok-wine"},
      {"a prefix four folders deep", {}, "a/b/c/tavok"},
  };
  // Paths on the other disk come out absolute, so MakePrefix takes them as they are. Only a
  // leading @/ is replaced here; inside a file's text the loop below does it.
  const auto place = [this](const std::string& path) {
    return path.starts_with("@/") ? (elsewhere_.path() / path.substr(2)).string() : (Home() / path).string();
  };
  for (const auto& c : cases) {
    fs::remove_all(Home());
    // The second disk is emptied as well, or a prefix from an earlier row would still be there.
    fs::remove_all(elsewhere_.path());
    fs::create_directory(Home());
    fs::create_directory(elsewhere_.path());
    MakePrefix(".wine", Holds::StaleRecord);
    for (const auto& [path, text] : c.files) {
      std::string expanded = text;
      // Only the @ is replaced and the slash stays, so @/tavok becomes the disk's path and /tavok.
      // It loops because a Lutris text names the prefix twice. The path put in must not contain @/
      // itself, or the search would find it again without end. A ~/ is left for the code under
      // test.
      for (std::size_t at; (at = expanded.find("@/")) != std::string::npos;) {
        expanded.replace(at, 1, elsewhere_.path().string());
      }
      Write(Home() / path, expanded);
    }
    const std::string game = MakePrefix(place(c.game), Holds::Game);
    const platform::InstallRecord choice = platform::wine::ChoosePrefix({});
    EXPECT_EQ(choice.origin->prefix, game) << c.what;
    EXPECT_EQ(choice.origin->how, How::Searched) << c.what;
    // The stale .wine would also answer with a value; this flag tells that the record leads to the
    // game's files.
    EXPECT_TRUE(choice.origin->holds_game) << c.what;
  }
}

// The walk through the home: shallowest first, at most four folders deep,
// into no hidden folder and no prefix, along links only inside the home,
// each folder once, and only while there is time.
TEST_F(WinePrefixSearch, WalksTheHomeWithinItsBounds) {
  // Four of these can be found. .hidden-prefix counts because a hidden folder may itself be a
  // prefix, though none is entered. Wine/tavok/drive_c/inner lies inside a prefix, a/b/c/d2/e is
  // five folders deep, and x1/x2/x3/x4/x5/p is six deep by its real path.
  for (const char* prefix : {".hidden-prefix", ".cache/wine/p", ".local/share/Trash/files/p", "Wine/tavok",
                             "Wine/tavok/drive_c/inner", "a/b/c/d", "a/b/c/d2/e", "x1/x2/x3/x4/x5/p"}) {
    MakePrefix(prefix, Holds::NoRecord);
  }
  fs::create_directories(Home() / "Wine/half");  // a user.reg alone is no prefix
  Write(Home() / "Wine/half/user.reg", UserRegWithRecord(""));
  // The link counts as one folder, so shortcut/x5/p is three deep where the real path is six. The
  // prefix is reported under the link's name.
  fs::create_directory_symlink(Home() / "x1/x2/x3/x4", Home() / "shortcut");  // inside: followed
  fs::create_directory_symlink(Home(), Home() / "loop");
  fs::create_directory_symlink(Home() / "a", Home() / "a/b/c/up");  // back up, seen already
  MakePrefix((elsewhere_.path() / "tree/p").string(), Holds::Game);
  // Neither a link to a folder of prefixes nor one straight to a prefix may add anything when its
  // target is outside the home, even though that prefix holds the game.
  fs::create_directory_symlink(elsewhere_.path() / "tree", Home() / "outside");
  fs::create_directory_symlink(elsewhere_.path() / "tree/p", Home() / "outside-prefix");

  const std::string home = Home().string();
  // In order of depth: one, two, three and four folders below the home.
  const std::vector<std::string> everything = {home + "/.hidden-prefix", home + "/Wine/tavok", home + "/shortcut/x5/p",
                                               home + "/a/b/c/d"};
  platform::wine::HomePrefixes walked = platform::wine::FindHomePrefixes(home);
  EXPECT_EQ(walked.prefixes, everything);
  EXPECT_FALSE(walked.cut_short);

  // The time is asked before each folder is listed: up after the home and
  // Wine/, the walk keeps what those two held.
  int listed = 0;
  // The counter gives 1 before the home and 2 before Wine, which still pass, and 3 before the next
  // folder, which stops the walk. Wine comes second because W sorts before the small letters in
  // byte order.
  walked = platform::wine::FindHomePrefixes(home, [&listed] { return ++listed > 2; });
  EXPECT_EQ(walked.prefixes, (std::vector<std::string>{home + "/.hidden-prefix", home + "/Wine/tavok"}));
  EXPECT_TRUE(walked.cut_short);
  // With the time up at the first question not even the home is listed, so .hidden-prefix is
  // missing too.
  walked = platform::wine::FindHomePrefixes(home, [] { return true; });
  EXPECT_TRUE(walked.prefixes.empty());
  EXPECT_TRUE(walked.cut_short);

  // No home and a home that is gone both give an empty result and not an exception.
  EXPECT_TRUE(platform::wine::FindHomePrefixes("").prefixes.empty());
  EXPECT_TRUE(platform::wine::FindHomePrefixes(home + "/gone").prefixes.empty());
}

// The walk runs only when no known place holds the game, and says so.
TEST_F(WinePrefixSearch, WalksTheHomeOnlyWhenTheKnownPlacesFail) {
  using Walk = platform::InstallRecord::Origin::HomeSearch;
  MakePrefix(".wine", Holds::Game);
  // Holds the game as well, but outside the known places, so it shows up only once the walk runs.
  MakePrefix("Wine/tavok", Holds::Game);
  platform::InstallRecord choice = platform::wine::ChoosePrefix({});
  EXPECT_EQ(choice.origin->prefix, (Home() / ".wine").string());
  EXPECT_EQ(choice.origin->home_search, Walk::NotRun);

  // The old prefix has to go first, since MakePrefix cannot make the c: link twice.
  fs::remove_all(Home() / ".wine");
  MakePrefix(".wine", Holds::StaleRecord);
  choice = platform::wine::ChoosePrefix({});
  EXPECT_EQ(choice.origin->prefix, (Home() / "Wine/tavok").string());
  EXPECT_TRUE(choice.origin->holds_game);
  // Whole means that the walk went through to its end rather than being stopped by its time limit.
  EXPECT_EQ(choice.origin->home_search, Walk::Whole);

  // Too deep: the stale record is all there is.
  fs::rename(Home() / "Wine", Home() / "a");
  // After the first rename the prefix is at a/tavok. The new parent folders must exist before it
  // can move on to a/b/c/d/tavok, five folders deep and one beyond the limit.
  fs::create_directories(Home() / "a/b/c/d");
  fs::rename(Home() / "a/tavok", Home() / "a/b/c/d/tavok");
  choice = platform::wine::ChoosePrefix({});
  // The walk ran in full and found nothing better, so the choice falls back to the stale record
  // from the known places.
  EXPECT_EQ(choice.origin->prefix, (Home() / ".wine").string());
  EXPECT_FALSE(choice.origin->holds_game);
  EXPECT_EQ(choice.origin->home_search, Walk::Whole);

  // A prefix named outright is never walked past.
  const std::string named = MakePrefix("Games/named", Holds::NoRecord);
  // Although the named prefix holds no record, it is kept and neither the known places nor the
  // walk replace it.
  EXPECT_EQ(platform::wine::ChoosePrefix(named).origin->home_search, Walk::NotRun);
}

// A folder the player picked in the window: the prefix at or above it, and
// the picked folder itself when it holds the game.
TEST_F(WinePrefixSearch, TakesAPickedFolder) {
  struct Case {
    const char* what;
    std::string picked;  // relative to home; "@/" another disk
    std::string prefix;  // the prefix taken, relative to home; empty: none
    bool holds_game;
    std::string install;  // the install folder, relative to home
  };
  MakePrefix("Games/tavok", Holds::Game);
  MakePrefix("Games/stale", Holds::StaleRecord);
  MakePrefix("Games/empty", Holds::NoRecord);
  // One copy of the game lies in a prefix whose record names another folder, the other in no
  // prefix at all. In both cases only the picked folder itself can lead to it.
  for (const char* folder : {"Games/stale/drive_c/Tavok", "Copies/Tavok"}) WriteGame(Home() / folder);
  fs::create_directories(Home() / "Nothing");
  // When the prefix's record leads to the game, the install folder is the record's path through
  // dosdevices, whichever folder inside the prefix was picked. When the record is stale, the
  // picked folder is taken as it was given, without a slash at the end. Outside any prefix the
  // prefix stays empty, and the game can still be held.
  const Case cases[] = {
      {"the prefix", "Games/tavok", "Games/tavok", true, "Games/tavok/dosdevices/c:/Games/Tavok/"},
      {"the prefix, as a folder dialog may give it", "Games/tavok/", "Games/tavok", true,
       "Games/tavok/dosdevices/c:/Games/Tavok/"},
      {"its drive_c", "Games/tavok/drive_c", "Games/tavok", true, "Games/tavok/dosdevices/c:/Games/Tavok/"},
      {"the game's folder its record names", "Games/tavok/drive_c/Games/Tavok", "Games/tavok", true,
       "Games/tavok/dosdevices/c:/Games/Tavok/"},
      {"the game's folder in a prefix whose record is stale", "Games/stale/drive_c/Tavok", "Games/stale", true,
       "Games/stale/drive_c/Tavok"},
      {"a prefix without the game", "Games/empty", "Games/empty", false, ""},
      {"the game's folder outside any prefix", "Copies/Tavok", "", true, "Copies/Tavok"},
      {"a folder with nothing", "Nothing", "", false, ""},
  };
  for (const Case& c : cases) {
    // Joined as text, so the slash at the end of the second row's folder reaches the code; the
    // prefix expected back has none.
    const platform::InstallRecord choice = platform::wine::ChoosePickedFolder((Home() / c.picked).string());
    EXPECT_EQ(choice.origin->how, How::Picked) << c.what;
    EXPECT_EQ(choice.origin->prefix, c.prefix.empty() ? std::string() : (Home() / c.prefix).string()) << c.what;
    EXPECT_EQ(choice.origin->holds_game, c.holds_game) << c.what;
    // Rows where neither the prefix nor the folder holds the game leave the path unchecked.
    if (!c.install.empty()) {
      EXPECT_EQ(choice.text, (Home() / c.install).string()) << c.what;
    }
    EXPECT_NE(platform::wine::DescribeChoice(choice).find(choice.origin->picked), std::string::npos) << c.what;
  }
  EXPECT_EQ(platform::wine::DescribeChoice(platform::wine::ChoosePickedFolder((Home() / "Copies/Tavok").string())),
            "no Wine prefix holds the folder picked, " + (Home() / "Copies/Tavok").string() + ", which holds the game");
}

// The system's services answer for the picked folder from then on: the
// report, the record and the probe.
TEST_F(WinePrefixSearch, ThePickedFolderAnswersForTheGame) {
  using Walk = platform::InstallRecord::Origin::HomeSearch;
  // A registry without the game's key, so before the pick the search has to end in NotFound after
  // a full walk.
  MakePrefix(".wine", Holds::NoRecord);
  // On the second disk, where neither the known places nor the walk inside the home can find it;
  // only the pick leads there.
  const std::string game = MakePrefix((elsewhere_.path() / "tavok").string(), Holds::Game);
  platform::SystemServices services;
  std::optional<platform::InstallRecord::Origin> origin = services.RecordOrigin();
  // An ASSERT, as the lines after it read through the optional.
  ASSERT_TRUE(origin);
  EXPECT_EQ(origin->how, How::NotFound);
  EXPECT_EQ(origin->home_search, Walk::Whole);
  EXPECT_EQ(origin->places, std::vector<std::string>(std::begin(platform::wine::kSearchedPlaces),
                                                     std::end(platform::wine::kSearchedPlaces)));
  EXPECT_EQ(services.ReadInstallRecord().kind, Kind::NoValue);

  // This folder is neither the prefix nor the game's folder but lies between them. The prefix has
  // to be found by going up from it, and the game through the prefix's record.
  services.TakePickedFolder(game + "/drive_c/Games");
  origin = services.RecordOrigin();
  ASSERT_TRUE(origin);
  EXPECT_EQ(origin->how, How::Picked);
  EXPECT_EQ(origin->prefix, game);
  // The pick is kept as it was given, beside the prefix worked out from it.
  EXPECT_EQ(origin->picked, game + "/drive_c/Games");
  EXPECT_TRUE(origin->holds_game);
  // The pick replaces the origin reported earlier, whose walk had run in full; nothing of that
  // search may be left in it.
  EXPECT_EQ(origin->home_search, Walk::NotRun);
  const platform::InstallRecord record = services.ReadInstallRecord();
  EXPECT_EQ(record.text, game + "/dosdevices/c:/Games/Tavok/");
  EXPECT_EQ(record.origin->prefix, game) << "the record comes with its origin";
  EXPECT_FALSE(services.IsGameRunning());
}

// Standard error tells how the prefix was chosen and, when its record does
// not lead to the game, why.
TEST_F(WinePrefixSearch, DescribesTheChoiceTruthfully) {
  struct Case {
    const char* what;
    std::string named;  // --prefix, relative to home
    std::string env;    // $WINEPREFIX, relative to home
    std::map<std::string, Holds> prefixes;
    std::string description;  // "%" stands for the chosen prefix
  };
  // A found prefix and one named with --prefix give no reason when they hold the game. Otherwise
  // the sentence says whether the record is stale, absent or unreadable. In the row with two
  // prefixes .wine holds the game, yet the one from WINEPREFIX stays chosen and is described.
  const Case cases[] = {
      {"found", "", "", {{".wine", Holds::Game}}, "Wine prefix % (found holding the game)"},
      {"a stale record only",
       "",
       "",
       {{".wine", Holds::StaleRecord}},
       "Wine prefix % (no prefix holds the game; its record names %/dosdevices/c:/Games/Gone/, which does not hold "
       "the game)"},
      {"nothing", "", "", {{".wine", Holds::NoRecord}}, "Wine prefix % (no prefix holds the game's record)"},
      {"--prefix holding the game", "Games/n", "", {{"Games/n", Holds::Game}}, "Wine prefix % (from --prefix)"},
      {"$WINEPREFIX without the game",
       "",
       "Games/other",
       {{"Games/other", Holds::NoRecord}, {".wine", Holds::Game}},
       "Wine prefix % (from WINEPREFIX; it holds no record of the game)"},
      {"$WINEPREFIX with a damaged record",
       "",
       "Games/other",
       {{"Games/other", Holds::DamagedRecord}},
       "Wine prefix % (from WINEPREFIX; its record of the game cannot be read)"},
  };
  for (const auto& c : cases) {
    fs::remove_all(Home());
    fs::create_directory(Home());
    for (const auto& [path, holds] : c.prefixes) MakePrefix(path, holds);
    const std::string env = c.env.empty() ? std::string() : (Home() / c.env).string();
    // Made anew for each row and undone at the end of it, so a row without a variable runs with
    // WINEPREFIX unset.
    ScopedEnv prefix_env("WINEPREFIX", env.empty() ? nullptr : env.c_str());
    const platform::InstallRecord choice =
        platform::wine::ChoosePrefix(c.named.empty() ? std::string() : (Home() / c.named).string());
    std::string want = c.description;
    // Replaces each % in turn, as the row with the stale record has two. The prefix must not
    // contain a % itself, or the loop would not end.
    for (std::size_t at; (at = want.find('%')) != std::string::npos;) want.replace(at, 1, choice.origin->prefix);
    EXPECT_EQ(platform::wine::DescribeChoice(choice), want) << c.what;
  }
}

TEST_F(WinePrefixSearch, ASecondSteamLibraryFromLibraryFolders) {
  MakePrefix(".wine", Holds::StaleRecord);
  // The blank in the name is part of the path, so a reader that splits the list at blanks would
  // lose the library.
  const std::string library = (elsewhere_.path() / "Steam Library").string();
  const std::string prefix = MakePrefix(library + "/steamapps/compatdata/2000/pfx", Holds::Game);
  // The Flatpak's Steam lists it, in the older layout.
  Write(Home() / ".var/app/com.valvesoftware.Steam/.local/share/Steam/config/libraryfolders.vdf",
        "\"LibraryFolders\"\n{\n\t\"ContentStatsID\"\t\t\"-1\"\n\t\"1\"\t\t\"" + library + "\"\n}\n");
  // In the older layout the number is followed directly by the path instead of by a block.
  // ContentStatsID has the same form but is no number, so it names no library.
  platform::InstallRecord choice = platform::wine::ChoosePrefix({});
  EXPECT_EQ(choice.origin->prefix, prefix);
  EXPECT_EQ(choice.kind, Kind::Value);

  // A damaged list names no library: the stale record is all that is left.
  Write(Home() / ".var/app/com.valvesoftware.Steam/.local/share/Steam/config/libraryfolders.vdf",
        "\"LibraryFolders\"\n{\n\t\"1\"\t\t\"" + library + "\"\n");
  choice = platform::wine::ChoosePrefix({});
  // The closing brace is missing, so the whole list is refused, although the line with the library
  // could be read. Both answers are of kind Value; only the prefix tells them apart.
  EXPECT_EQ(choice.origin->prefix, (Home() / ".wine").string());
  EXPECT_EQ(choice.kind, Kind::Value);
}

TEST_F(WinePrefixSearch, NamedPrefixesWinOverTheSearch) {
  // This one would win any search, so each other answer below shows that a name took its place.
  MakePrefix(".wine", Holds::Game);
  const std::string named = MakePrefix("Games/named", Holds::StaleRecord);
  const std::string from_env = MakePrefix("Games/env", Holds::DamagedFile);

  platform::InstallRecord choice = platform::wine::ChoosePrefix(named);
  EXPECT_EQ(choice.origin->how, How::Named);
  EXPECT_EQ(choice.origin->prefix, named);
  EXPECT_EQ(choice.kind, Kind::Value);
  // A stale record still gives its path in full, though the folder does not exist.
  EXPECT_EQ(choice.text, named + "/dosdevices/c:/Games/Gone/");

  ScopedEnv env("WINEPREFIX", from_env.c_str());
  EXPECT_EQ(platform::wine::ChoosePrefix(named).origin->prefix, named) << "--prefix wins over WINEPREFIX";
  choice = platform::wine::ChoosePrefix({});
  EXPECT_EQ(choice.origin->how, How::Environment);
  EXPECT_EQ(choice.origin->prefix, from_env);
  // A prefix named outright shows its damage: the player asked for it.
  EXPECT_EQ(choice.kind, Kind::Error);
  EXPECT_EQ(choice.problem, platform::InstallRecord::Problem::NotRegistryFile);
  EXPECT_EQ(choice.source, from_env + "/user.reg");
}

// A stand-in wineserver: a copy of sleep under the server's name holding
// the prefix open, as the server does; with `contained`, in a mount
// namespace of its own, as in a Flatpak.
class FakeWineServer {
 public:
  FakeWineServer(const fs::path& folder, const std::string& prefix, bool contained = false) {
    const fs::path program = folder / "wineserver";
    // The kernel names a process after the file it runs, so the copy shows up as "wineserver". A
    // second server in the same folder reuses it.
    if (!fs::exists(program)) fs::copy_file("/bin/sleep", program);
    // The strings and the argument list are made before fork, so the child has nothing to allocate
    // before execve. The sleep of 60 seconds ends by itself should the destructor not get to run.
    std::string arg0 = program.string(), seconds = "60";
    char* argv[] = {arg0.data(), seconds.data(), nullptr};
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(prefix.c_str(), O_RDONLY | O_DIRECTORY);
      // Descriptor 3 is the place the parent looks at below, and it stays open across execve. A
      // mount namespace needs rights the test may not have; the child then ends here, and the
      // parent sees that it did not start.
      if (fd < 0 || dup2(fd, 3) < 0 || (contained && unshare(CLONE_NEWNS) != 0)) _exit(126);
      execve(program.c_str(), argv, environ);
      // Reached only when execve fails. _exit leaves out the exit handlers and the buffered output
      // the child has inherited from the test program.
      _exit(127);
    }
    // Ready once it runs as the server, holding the prefix.
    struct stat want;
    // The inode number of the prefix, to be compared with that of the folder the child holds.
    stat(prefix.c_str(), &want);
    const std::string proc = "/proc/" + std::to_string(pid_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // A failed fork leaves pid_ at -1, so the loop is not entered and started_ stays false.
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      std::ifstream comm(proc + "/comm");
      std::string name;
      std::getline(comm, name);
      struct stat held;
      // Until execve the child still has the test program's name, so the name shows that the copy
      // is running, and the inode that descriptor 3 is this prefix.
      if (name == "wineserver" && stat((proc + "/fd/3").c_str(), &held) == 0 && held.st_ino == want.st_ino) {
        started_ = true;
        break;
      }
      int status;
      // Collects a child that has ended without waiting for one that runs. Its number may be used
      // again afterwards, so pid_ is cleared to keep the destructor from killing a stranger.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;  // it could not start (no namespace for us)
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~FakeWineServer() {
    // The check matters: kill with -1 would signal every process the user may signal. Waiting
    // afterwards removes the process from /proc, so a later look for servers does not find this
    // one.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  FakeWineServer(const FakeWineServer&) = delete;
  FakeWineServer& operator=(const FakeWineServer&) = delete;
  // False when the child could not start or was not ready in time. The caller decides whether that
  // leaves out a case or fails the test.
  bool started() const { return started_; }

 private:
  pid_t pid_ = -1;
  bool started_ = false;
};

// What `wine reg query` printed in a real prefix (Wine 8), for one value.
std::string RegQueryOutput(const std::string& type, const std::string& data) {
  // Name, type and data are set apart by four blanks and lines end in \r\n. The data is put in as
  // it is, so it may contain blanks itself.
  return "\r\nHKEY_CURRENT_USER\\" + testing_support::RecordKey() + "\r\n    " + std::string(game::kInstallValue) +
         "    " + type + "    " + data + "\r\n\r\n";
}

TEST(ParseRegQuery, OneValueLine) {
  using RKind = platform::InstallRecord::Kind;
  const std::string value(game::kInstallValue);
  const std::string upper = testing_support::InUpperCase(value);
  struct Case {
    const char* what;
    std::string output;
    // False expects an empty answer, which differs from an answer of kind Error; the last two
    // fields are then not looked at.
    bool found;
    RKind kind;
    std::string text;
  };
  // In the first row the folder's name ends in two blanks before the backslash, so the data has to
  // run to the end of the line rather than to the next gap. With an empty string the line ends
  // after the blanks behind the type. A name that only starts with the value's name is another
  // value.
  const Case cases[] = {
      {"REG_SZ", RegQueryOutput("REG_SZ", "C:\\Program Files\\Tavok  \\"), true, RKind::Value,
       "C:\\Program Files\\Tavok  \\"},
      {"REG_EXPAND_SZ unchanged", RegQueryOutput("REG_EXPAND_SZ", "%ProgramFiles%\\Tavok"), true, RKind::Value,
       "%ProgramFiles%\\Tavok"},
      {"empty REG_SZ", RegQueryOutput("REG_SZ", ""), true, RKind::Value, ""},
      {"name in another case", "\r\nHKEY\r\n    " + upper + "    REG_SZ    D:\\T\r\n", true, RKind::Value, "D:\\T"},
      {"REG_DWORD", RegQueryOutput("REG_DWORD", "0x1"), true, RKind::Error, ""},
      {"REG_BINARY", RegQueryOutput("REG_BINARY", "433A5C00"), true, RKind::Error, ""},
      {"another value only", "\r\nHKEY\r\n    " + value + "X    REG_SZ    C:\\\r\n", false, RKind::NoValue, ""},
      {"reg's message that the value is missing", "\r\nreg: Unable to find the specified registry value\r\n", false,
       RKind::NoValue, ""},
      {"nothing", "", false, RKind::NoValue, ""},
  };
  for (const auto& c : cases) {
    const auto answer = platform::wine::ParseRegQuery(c.output, value);
    // Stops the test on a mismatch, because the checks below read the answer.
    ASSERT_EQ(answer.has_value(), c.found) << c.what;
    if (!answer) continue;
    EXPECT_EQ(answer->kind, c.kind) << c.what;
    if (c.kind == RKind::Value) {
      EXPECT_EQ(answer->text, c.text) << c.what;
    } else {
      EXPECT_EQ(answer->problem, platform::InstallRecord::Problem::WrongType) << c.what;
    }
  }
}

// The wineserver is a stand-in and so is `wine` (a script that prints what
// reg printed in a real prefix): a real server must match the Wine on PATH
// and takes seconds to set up, where these cases need neither.
class WineServerQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix_ = (folder_.path() / "prefix").string();
    fs::create_directories(prefix_ + "/dosdevices");
    // The link leads nowhere until the next line makes drive_c along with the games.
    fs::create_directory_symlink("../drive_c", prefix_ + "/dosdevices/c:");
    // All three folders hold the game, so whichever of them is named, by the file or by the
    // server, the record leads to a real installation.
    for (const char* game : {"Old", "New", "タヴォク"}) WriteGame(folder_.path() / "prefix/drive_c/Games" / game);
    fs::create_directories(folder_.path() / "bin");
    fs::create_directories(folder_.path() / "empty-bin");
  }

  // `wine` prints `output` and exits with `status`, noting how it was asked.
  void FakeWine(const std::string& script_body) {
    const fs::path wine = folder_.path() / "bin/wine";
    // printf repeats its format for each argument, so the note is the prefix and then the
    // arguments, each followed by a bar. The note is overwritten by each call, and the body comes
    // last so that its exit status becomes that of wine.
    Write(wine, "#!/bin/sh\nprintf '%s|' \"$WINEPREFIX\" \"$@\" >'" + (folder_.path() / "asked").string() + "'\n" +
                    script_body + "\n");
    fs::permissions(wine, fs::perms::owner_all);
  }
  void FakeWineAnswers(const std::string& output, int status) {
    Write(folder_.path() / "answer", output);
    // The answer goes through a file and cat, so backslashes and bytes outside ASCII come out
    // unchanged, without the shell or printf reading them.
    FakeWine("cat '" + (folder_.path() / "answer").string() + "'\nexit " + std::to_string(status));
  }
  // Gives an empty text when wine was not started, as the file does not exist then.
  std::string Asked() {
    std::ifstream in(folder_.path() / "asked");
    std::string text;
    std::getline(in, text);
    return text;
  }
  platform::InstallRecord Read(std::chrono::milliseconds limit = platform::wine::kWineQueryLimit) {
    // The list of running servers is taken anew for each call, so a server started or ended
    // between two reads is noticed.
    return platform::wine::ReadInstallRecordIn(prefix_, platform::wine::WineServers::Running(), limit);
  }
  std::string Game(const std::string& name) { return prefix_ + "/dosdevices/c:/Games/" + name + "/"; }

  testing_support::TempFolder folder_;
  std::string prefix_;
};

TEST_F(WineServerQuery, TheRunningServerIsAskedFirst) {
  // The file names Old and wine answers New, so the path that comes back tells which of the two
  // was used.
  Write(prefix_ + "/user.reg", UserRegWithRecord(RecordLine(R"("C:\\Games\\Old\\")")));
  FakeWineAnswers(RegQueryOutput("REG_SZ", "C:\\Games\\New\\"), 0);
  // The rest of PATH is kept because the script needs cat and sleep from it.
  const std::string path = (folder_.path() / "bin").string() + ":" + std::getenv("PATH");
  ScopedEnv env("PATH", path.c_str());

  // No server for the prefix: the file, and wine is not started.
  EXPECT_EQ(Read().text, Game("Old"));
  // The script writes its note before anything else, so a missing note proves that wine was not
  // started.
  EXPECT_FALSE(fs::exists(folder_.path() / "asked"));

  {
    // A server in a container: wine here would not reach it.
    FakeWineServer contained(folder_.path(), prefix_, true);
    if (contained.started()) {
      EXPECT_FALSE(platform::wine::WineServers::Running().Serves(prefix_));
      EXPECT_EQ(Read().text, Game("Old"));
      EXPECT_FALSE(fs::exists(folder_.path() / "asked"));
    } else {
      std::printf("(no mount namespace for the contained server: that case is left out)\n");
    }
  }

  FakeWineServer server(folder_.path(), prefix_);
  ASSERT_TRUE(server.started());
  ASSERT_TRUE(platform::wine::WineServers::Running().Serves(prefix_));
  platform::InstallRecord record = Read();
  EXPECT_EQ(record.kind, Kind::Value);
  EXPECT_EQ(record.text, Game("New"));
  // Checks the whole command: the prefix comes from the environment of the call, the key starts
  // with HKCU, and the value's name is an argument of its own after /v.
  EXPECT_EQ(Asked(), prefix_ + "|reg|query|HKCU\\" + testing_support::RecordKey() + "|/v|" +
                         std::string(game::kInstallValue) + "|");

  struct Case {
    const char* what;
    std::string file_value;
    std::string output;
    int status;
    Kind kind;
    // The install path for a value, and for an error the name of the source that gave it.
    std::string text;
  };
  const Case cases[] = {
      {"reg's text in the ASCII the file agrees with: the file's in full", R"(C:\\Games\\\x30bf\x30f4\x30a9\x30af\\)",
       RegQueryOutput("REG_SZ", "C:\\Games\\????\\"), 0, Kind::Value, Game("タヴォク")},
      {"the same in a double-byte code page", R"(C:\\Games\\\x30bf\x30f4\x30a9\x30af\\)",
       RegQueryOutput("REG_SZ", "C:\\Games\\\x83\x5e\x83\x94\x83\x48\x83\x4e\\"), 0, Kind::Value, Game("タヴォク")},
      {"reg's text disagrees with the file: never the old folder", R"(C:\\Games\\Old\\)",
       RegQueryOutput("REG_SZ", "C:\\Games\\????2\\"), 0, Kind::Value, Game("?2")},
      {"a change of the characters reg cannot show", R"(C:\\Games\\\x30bf\x30f4\x30a9\x30af\\)",
       RegQueryOutput("REG_SZ", "C:\\Games\\????2\\"), 0, Kind::Value, Game("?2")},
      {"a double-byte character ending in the delimiter's byte", R"(C:\\Games\\\x8868\\)",
       RegQueryOutput("REG_SZ", "C:\\Games\\\x95\x5c\\"), 0, Kind::Value, prefix_ + "/dosdevices/c:/Games/表/"},
      {"wine fails, as against another Wine's server", R"(C:\\Games\\Old\\)", "", 1, Kind::Value, Game("Old")},
      {"reg shows no value line", R"(C:\\Games\\Old\\)", "\r\nHKEY_CURRENT_USER\\Software\r\n", 0, Kind::Value,
       Game("Old")},
      {"the server holds another type", R"(C:\\Games\\Old\\)", RegQueryOutput("REG_DWORD", "0x1"), 0, Kind::Error,
       "wine reg"},
      {"the server holds it empty", R"(C:\\Games\\Old\\)", RegQueryOutput("REG_SZ", ""), 0, Kind::NoValue, ""},
  };
  for (const auto& c : cases) {
    // The value goes between quotes in the file's own escaped form, so \x8868 is read there as 表.
    Write(prefix_ + "/user.reg", UserRegWithRecord(RecordLine("\"" + c.file_value + "\"")));
    FakeWineAnswers(c.output, c.status);
    record = Read();
    // Once the server has given an answer it stands, even where the file holds a good string:
    // another type is an error, an empty value is no record. The file decides when wine fails or
    // prints no value line.
    EXPECT_EQ(record.kind, c.kind) << c.what << ": " << record.text;
    if (c.kind == Kind::Value) {
      EXPECT_EQ(record.text, c.text) << c.what;
    } else if (c.kind == Kind::Error) {
      EXPECT_EQ(record.problem, platform::InstallRecord::Problem::WrongType) << c.what;
      EXPECT_EQ(record.source, c.text) << c.what;
    }
  }

  Write(prefix_ + "/user.reg", UserRegWithRecord(RecordLine(R"("C:\\Games\\Old\\")")));
  // A server that does not answer in time: the file, once the limit is up.
  FakeWine("exec sleep 60");
  // The script runs sleep with exec, so there is no shell left over it: stopping the process that
  // was started stops the sleep itself.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Read(std::chrono::milliseconds(300)).text, Game("Old"));
  // Far more than the 300 milliseconds allowed, for the sake of a slow machine, but well below the
  // 60 seconds of the sleep, so waiting for wine to end would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

  // No wine on PATH.
  const std::string no_wine = (folder_.path() / "empty-bin").string();
  // Hides the earlier change of PATH and is undone before it, as objects are destroyed in reverse
  // order. The server still runs, so wine is wanted but cannot be found, and the file has to
  // answer.
  ScopedEnv without("PATH", no_wine.c_str());
  EXPECT_EQ(Read().text, Game("Old"));
}

}  // namespace
