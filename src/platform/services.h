// The services the patcher needs from the system it runs on, apart from
// files: the running-game probe, the install record, its own folder and
// opening a document with its usual program.
#pragma once

#include <string>

namespace platform {

// True when the game is running.
bool IsGameRunning();

struct InstallRecord {
  enum class Kind {
    Value,    // `text` holds the install folder as a native path
    NoValue,  // no record, or an empty one: the game is not installed
    Error,    // the record cannot be read; `text` holds the error message
  };
  Kind kind = Kind::NoValue;
  std::string text;
};

// Reads the game's install folder from its registry record.
InstallRecord ReadInstallRecord();

// The full file name of the running program.
std::string OwnProgramPath();

// Opens `path` with the program the system associates with it, without
// waiting for that program. False when that could not be done.
bool OpenDocument(const std::string& path);

}  // namespace platform
