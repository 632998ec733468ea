// The system's services under Wine: the prefix that holds the game is chosen
// once, at the first question, and the probe and the record come from it.
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>

#include "platform/posix/game_probe.h"
#include "platform/posix/install_record.h"
#include "platform/posix/open_document.h"
#include "platform/posix/wine_prefix.h"
#include "platform/services.h"

namespace platform {

struct SystemServices::State {
  std::string named_prefix;
  std::optional<PrefixChoice> prefix;

  const PrefixChoice& Prefix() {
    if (!prefix) {
      prefix = ChoosePrefix(named_prefix);
      // Not in the window's log, which speaks to the player in Japanese
      // only; whoever asks why the game was not found starts it from a
      // terminal.
      std::fprintf(stderr, "tavok-patcher: %s\n", DescribeChoice(*prefix).c_str());
      std::fflush(stderr);
    }
    return *prefix;
  }
};

SystemServices::SystemServices(std::string wine_prefix) : state_(std::make_unique<State>()) {
  state_->named_prefix = std::move(wine_prefix);
}

SystemServices::~SystemServices() = default;

bool SystemServices::IsGameRunning() { return IsGameRunningIn(state_->Prefix().prefix); }

InstallRecord SystemServices::ReadInstallRecord() { return state_->Prefix().record; }

PrefixReport SystemServices::WinePrefix() {
  const PrefixChoice& choice = state_->Prefix();
  PrefixReport report{PrefixReport::How::NotFound, choice.prefix, choice.holds_game,
                      {std::begin(kSearchedPlaces), std::end(kSearchedPlaces)}};
  switch (choice.how) {
    case PrefixChoice::How::Named:
      report.how = PrefixReport::How::Named;
      break;
    case PrefixChoice::How::Environment:
      report.how = PrefixReport::How::Environment;
      break;
    case PrefixChoice::How::Searched:
      report.how = PrefixReport::How::Searched;
      break;
    case PrefixChoice::How::Default:
      break;
  }
  return report;
}

bool SystemServices::OpenDocument(const std::string& path) { return platform::OpenDocument(path, kVerdictWindow); }

}  // namespace platform
