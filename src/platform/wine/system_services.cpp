// wine/: finding the game under Wine on Linux (prefixes, launchers, registry, drive letters, the running game).
// The system's services on Linux, the one file that joins wine/ and posix/:
// the prefix that holds the game is chosen once, at the first question, and
// the probe and the record come from it; the program's own file and opening
// a document are Linux's own.
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "platform/posix/open_document.h"
#include "platform/posix/processes.h"
#include "platform/services.h"
#include "platform/wine/game_probe.h"
#include "platform/wine/install_record.h"

namespace platform {

struct SystemServices::State {
  std::string named_prefix;
  std::optional<InstallRecord> prefix;  // the record, with the prefix it came from

  const InstallRecord& Prefix() {
    if (!prefix) Take(wine::ChoosePrefix(named_prefix));
    return *prefix;
  }

  void Take(InstallRecord choice) {
    prefix = std::move(choice);
    // Not in the window's log, which speaks to the player in Japanese
    // only; whoever asks why the game was not found starts it from a
    // terminal.
    std::fprintf(stderr, "tavok-patcher: %s\n", wine::DescribeChoice(*prefix).c_str());
    std::fflush(stderr);
  }
};

SystemServices::SystemServices(std::string wine_prefix) : state_(std::make_unique<State>()) {
  state_->named_prefix = std::move(wine_prefix);
}

SystemServices::~SystemServices() = default;

bool SystemServices::IsGameRunning() { return wine::IsGameRunningIn(state_->Prefix().origin->prefix); }

InstallRecord SystemServices::ReadInstallRecord() { return state_->Prefix(); }

std::optional<InstallRecord::Origin> SystemServices::RecordOrigin() { return state_->Prefix().origin; }

void SystemServices::TakePickedFolder(const std::string& folder) { state_->Take(wine::ChoosePickedFolder(folder)); }

std::string SystemServices::OwnProgramPath() { return posix::OwnProgramPath(); }

bool SystemServices::OpenDocument(const std::string& path) { return posix::OpenDocument(path, posix::kVerdictWindow); }

}  // namespace platform
