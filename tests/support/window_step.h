// A patch step as the window runs it, TForm1::ApplyPatch on a form without
// a screen, for the tests of the file layer's waits: its result, the lines
// it logged and the moments the window's events ran.
#pragma once

#include <string>
#include <vector>

#include "patcher/patch_main.h"
#include "platform/services.h"
#include "ui/headless/headless_form.h"

namespace testing_support {

// A window that only applies patches: no game, no record, no documents.
class WindowStep {
 public:
  WindowStep() : form1_(window_, services_) {}
  WindowStep(const WindowStep&) = delete;
  WindowStep& operator=(const WindowStep&) = delete;

  [[nodiscard]] patcher::PatchResult ApplyPatch(const std::string& patch, const std::string& target) {
    return form1_.ApplyPatch(patch, target);
  }
  const std::vector<std::string>& Lines() const { return window_.List().Items(); }
  const ui::headless::HeadlessForm& Window() const { return window_; }

 private:
  class NoServices final : public platform::Services {
   public:
    bool IsGameRunning() override { return false; }
    platform::InstallRecord ReadInstallRecord() override { return {}; }
    std::string OwnProgramPath() override { return {}; }
    bool OpenDocument(const std::string&) override { return false; }
  };

  NoServices services_;
  ui::headless::HeadlessForm window_;
  patcher::TForm1 form1_;
};

}  // namespace testing_support
