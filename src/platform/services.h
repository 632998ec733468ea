// What the patcher needs from the system it runs on, apart from files: the
// running-game probe, the install record, its own folder and opening a
// document with its usual program. One interface; one real implementation
// per system (posix/, win32/); tests stand in fakes.
#pragma once

#include <memory>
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
  Kind kind = Kind::NoValue;
  std::string text{};
  Problem problem = Problem::None;
  int system_error = 0;
  // Under Wine, where the record that cannot be read is: the registry file,
  // or "wine reg" for the prefix's running wineserver. Empty on Windows.
  std::string source{};
};

// Under Wine: the prefix the install record came from and how it was
// chosen, for the window to tell a player who cannot see standard error.
struct PrefixReport {
  enum class How {
    None,         // no prefixes here (Windows)
    Named,        // --prefix
    Environment,  // $WINEPREFIX
    Searched,     // the search took it
    NotFound,     // the search found no record of the game
    Picked,       // the player picked a folder in the window
  };
  How how = How::None;
  std::string prefix;               // empty for a picked game folder outside any prefix
  bool holds_game = false;          // its record (or the picked folder) names a folder that holds the game
  std::vector<std::string> places;  // where the search looks, as a player knows them
  bool home_searched = false;       // the search also walked the home folder
  bool home_cut_short = false;      // that walk ran out of time
  std::string picked{};             // the folder the player picked
};

class Services {
 public:
  virtual ~Services() = default;
  // True when the game is running.
  virtual bool IsGameRunning() = 0;
  // Reads the game's install folder from its registry record.
  virtual InstallRecord ReadInstallRecord() = 0;
  // The full file name of the running program.
  virtual std::string OwnProgramPath() = 0;
  // Opens `path` with the program the system associates with it, without
  // waiting for that program. False when that could not be done.
  virtual bool OpenDocument(const std::string& path) = 0;
  // Where the game's record was looked for; a system without prefixes keeps
  // this default.
  virtual PrefixReport WinePrefix() { return {}; }
  // Under Wine: the folder the player picked in the window (a prefix, a
  // folder inside one, or the game's own folder) takes the place of the
  // prefix chosen before; the probe, the record and WinePrefix() then answer
  // for it. A system without prefixes is never asked.
  virtual void TakePickedFolder(const std::string& /*folder*/) {}
};

// The system the program runs on.
class SystemServices final : public Services {
 public:
  // Under Wine, `wine_prefix` names the prefix that holds the game; when it
  // is empty the prefix is found at the first question, once, and named on
  // standard error. Windows has no prefix and ignores it.
  explicit SystemServices(std::string wine_prefix = {});
  ~SystemServices() override;
  SystemServices(const SystemServices&) = delete;
  SystemServices& operator=(const SystemServices&) = delete;

  bool IsGameRunning() override;
  InstallRecord ReadInstallRecord() override;
  std::string OwnProgramPath() override;
  bool OpenDocument(const std::string& path) override;
#ifndef _WIN32
  PrefixReport WinePrefix() override;
  void TakePickedFolder(const std::string& folder) override;
#endif

 private:
  struct State;  // what one system keeps between questions
  std::unique_ptr<State> state_;
};

}  // namespace platform
