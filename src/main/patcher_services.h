// What TForm1 needs from the system besides files, behind one small
// interface so tests can stand up a running game, an install record, a
// registry error or a document that will not open.
#pragma once

#include <optional>
#include <string>

#include "platform/services.h"
#ifndef _WIN32
#include "platform/posix/wine_prefix.h"
#endif

class PatcherServices {
 public:
  virtual ~PatcherServices() = default;
  virtual bool IsGameRunning() = 0;
  virtual platform::InstallRecord ReadInstallRecord() = 0;
  virtual std::string OwnProgramPath() = 0;
  virtual bool OpenDocument(const std::string& path) = 0;
};

// The real system, through src/platform/services.h.
class SystemServices : public PatcherServices {
 public:
#ifndef _WIN32
  // Under Wine: the prefix named on the command line, or empty to have it
  // found. It is chosen once, at the first question, and named on standard
  // error.
  explicit SystemServices(std::string named_prefix = {}) : named_prefix_(std::move(named_prefix)) {}
#endif
  bool IsGameRunning() override;
  platform::InstallRecord ReadInstallRecord() override;
  std::string OwnProgramPath() override;
  bool OpenDocument(const std::string& path) override;

#ifndef _WIN32
 private:
  const platform::PrefixChoice& Prefix();
  std::string named_prefix_;
  std::optional<platform::PrefixChoice> prefix_;
#endif
};
