// The installed game as the patcher meets it: where its installer records the
// install folder, how a running copy makes itself known, and the files every
// installation has.
#pragma once

#include <string_view>

namespace game {

// The install record: value kInstallValue of section kInstallSection below
// HKEY_CURRENT_USER\kInstallKey.
inline constexpr std::string_view kInstallKey = "Software\\Brax";
inline constexpr std::string_view kInstallSection = "Tavok8362";
inline constexpr std::string_view kInstallValue = "InstPath";

// The running game holds this named mutex, and its process runs this program
// file (what a probe under Wine, which has no shared mutex, looks for).
inline constexpr std::string_view kRunningMutex = "TAVOK-8362-BRAX";
inline constexpr std::string_view kProgramFile = "tavok.exe";

}  // namespace game
