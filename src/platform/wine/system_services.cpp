// wine/: finding the game under Wine on Linux (prefixes, launchers, registry, drive letters, the running game).
// The system's services on Linux, the one file that joins wine/ and posix/:
// the prefix that holds the game is chosen once, at the first question, and
// the probe and the record come from it; the program's own file and opening
// a document are Linux's own.
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "platform/posix/open_document.h"
#include "platform/posix/processes.h"
#include "platform/services.h"
#include "platform/wine/game_probe.h"
#include "platform/wine/install_record.h"
#include "platform/wine/wine_prefix.h"

namespace platform {

struct SystemServices::State {
  std::string named_prefix;
  std::optional<wine::PrefixChoice> prefix;

  const wine::PrefixChoice& Prefix() {
    if (!prefix) Take(wine::ChoosePrefix(named_prefix));
    return *prefix;
  }

  void Take(wine::PrefixChoice choice) {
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

bool SystemServices::IsGameRunning() { return wine::IsGameRunningIn(state_->Prefix().prefix); }

InstallRecord SystemServices::ReadInstallRecord() { return state_->Prefix().record; }

PrefixReport SystemServices::WinePrefix() {
  const wine::PrefixChoice& choice = state_->Prefix();
  PrefixReport report{PrefixReport::How::NotFound,
                      choice.prefix,
                      choice.holds_game,
                      {std::begin(wine::kSearchedPlaces), std::end(wine::kSearchedPlaces)}};
  switch (choice.how) {
    case wine::PrefixChoice::How::Named: report.how = PrefixReport::How::Named; break;
    case wine::PrefixChoice::How::Environment: report.how = PrefixReport::How::Environment; break;
    case wine::PrefixChoice::How::Searched: report.how = PrefixReport::How::Searched; break;
    case wine::PrefixChoice::How::Picked: report.how = PrefixReport::How::Picked; break;
    case wine::PrefixChoice::How::Default: break;
  }
  report.home_searched = choice.home_search != wine::PrefixChoice::HomeSearch::NotRun;
  report.home_cut_short = choice.home_search == wine::PrefixChoice::HomeSearch::CutShort;
  report.picked = choice.picked;
  return report;
}

void SystemServices::TakePickedFolder(const std::string& folder) { state_->Take(wine::ChoosePickedFolder(folder)); }

std::string SystemServices::OwnProgramPath() { return posix::OwnProgramPath(); }

bool SystemServices::OpenDocument(const std::string& path) { return posix::OpenDocument(path, posix::kVerdictWindow); }

}  // namespace platform
