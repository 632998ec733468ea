// What the patcher needs from the system it runs on, apart from files: the
// running-game probe, the install record, its own folder and opening a
// document with its usual program. One interface; one real implementation
// per system (posix/, win32/); tests stand in fakes.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/install_record.h"

namespace platform {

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
  // Where the install record comes from, known before it is read (under
  // Wine the prefix is chosen at the first question); a system with one
  // registry keeps this default.
  virtual std::optional<InstallRecord::Origin> RecordOrigin() { return std::nullopt; }
  // Under Wine: the folder the player picked in the window (a prefix, a
  // folder inside one, or the game's own folder) takes the place of the
  // prefix chosen before; the probe, the record and RecordOrigin() then
  // answer for it. A system without prefixes is never asked.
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
  std::optional<InstallRecord::Origin> RecordOrigin() override;
  void TakePickedFolder(const std::string& folder) override;
#endif

 private:
  struct State;  // what one system keeps between questions
  std::unique_ptr<State> state_;
};

}  // namespace platform
