#include "main/patcher_services.h"

#include <cstdio>

#ifndef _WIN32
#include "platform/posix/game_probe.h"
#endif

#ifdef _WIN32
bool SystemServices::IsGameRunning() { return platform::IsGameRunning(); }

platform::InstallRecord SystemServices::ReadInstallRecord() { return platform::ReadInstallRecord(); }
#else
const platform::PrefixChoice& SystemServices::Prefix() {
  if (!prefix_) {
    prefix_ = platform::ChoosePrefix(named_prefix_);
    // Not in the window's log, which speaks to the player in Japanese only;
    // whoever asks why the game was not found starts it from a terminal.
    std::fprintf(stderr, "tavok-patcher: %s\n", platform::DescribeChoice(*prefix_).c_str());
    std::fflush(stderr);
  }
  return *prefix_;
}

bool SystemServices::IsGameRunning() { return platform::IsGameRunningIn(Prefix().prefix); }

platform::InstallRecord SystemServices::ReadInstallRecord() { return Prefix().record; }
#endif

std::string SystemServices::OwnProgramPath() { return platform::OwnProgramPath(); }

bool SystemServices::OpenDocument(const std::string& path) { return platform::OpenDocument(path); }
