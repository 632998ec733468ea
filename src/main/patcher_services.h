// What TForm1 needs from the system besides files, behind one small
// interface so tests can stand up a running game, an install record, a
// registry error or a document that will not open.
#pragma once

#include <string>

#include "platform/services.h"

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
  bool IsGameRunning() override;
  platform::InstallRecord ReadInstallRecord() override;
  std::string OwnProgramPath() override;
  bool OpenDocument(const std::string& path) override;
};
