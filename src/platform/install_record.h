// Where the game is installed, as the system records it: one record from
// the registry reader up to the window and its words. Under Wine it also
// says where it came from (the prefix, and how that prefix was chosen);
// Windows has one registry and leaves that out.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

struct InstallRecord {
  enum class Kind {
    Value,    // `text` holds the install folder as a native path
    NoValue,  // no record, or an empty one: the game is not installed
    Error,    // the record cannot be read; `problem` says why
  };
  // Why a record cannot be read, for the window to put into words.
  enum class Problem {
    None,
    WrongType,        // the value holds something other than text
    Malformed,        // the value's line in a registry file cannot be parsed
    NotRegistryFile,  // the registry file is no registry file
    TooLarge,         // the registry file is far larger than any real one
    SystemError,      // a system call failed with `system_error`
  };
  // Where the record came from, on a system where it may come from more
  // than one place (the Wine prefixes): for the window to tell a player who
  // cannot see standard error.
  struct Origin {
    enum class How {
      Named,        // --prefix
      Environment,  // $WINEPREFIX
      Searched,     // the search took it
      NotFound,     // the search found no record of the game
      Picked,       // the player picked a folder in the window
    };
    // The walk through the home folder, which runs only when no known
    // place holds the game.
    enum class HomeSearch {
      NotRun,
      Whole,     // it walked all of its folders
      CutShort,  // the time was up first
    };
    How how = How::NotFound;
    std::string prefix{};               // empty for a picked game folder outside any prefix
    bool holds_game = false;            // the record (or the picked folder) names a folder that holds the game
    std::vector<std::string> places{};  // where the search looks, as a player knows them
    HomeSearch home_search = HomeSearch::NotRun;
    std::string picked{};  // the folder the player picked
  };

  Kind kind = Kind::NoValue;
  std::string text{};
  Problem problem = Problem::None;
  int system_error = 0;
  // Under Wine, where the record that cannot be read is: the registry file,
  // or "wine reg" for the prefix's running wineserver. Empty on Windows.
  std::string source{};
  std::optional<Origin> origin{};
};

}  // namespace platform
