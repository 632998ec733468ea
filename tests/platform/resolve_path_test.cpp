/*
 * Tests that names compare equal whatever their letter case, Greek capitals included. Also tests
 * that a path given in the wrong case comes back in the spelling found on disk. The comparison
 * runs on plain string pairs, the path lookup on a small folder tree that is built for it and then
 * removed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/resolve_path.h"
#include "support/name_cases.h"

namespace fs = std::filesystem;

TEST(NamesEqualIgnoringCase, Pairs) {
  std::vector<testing_support::NameCase> cases(std::begin(testing_support::kNameCases),
                                               std::end(testing_support::kNameCases));
  // Accented Greek capitals, a final sigma, Ÿ; an accent still counts.
  cases.insert(cases.end(), {
                                {"ΆΈΉΊΌΎΏΪΫ", "άέήίόύώϊϋ", true},
                                {"ΣΟΦΟΣ", "σοφος", true},
                                {"Ÿ", "ÿ", true},
                                {"Ά", "α", false},
                            });
  for (const auto& c : cases) {
    EXPECT_EQ(platform::NamesEqualIgnoringCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
}

TEST(ResolvePath, FindsEachComponentIgnoringCase) {
  // The process id keeps runs side by side apart, and remove_all clears what an earlier process
  // with the same id left.
  const fs::path root = fs::temp_directory_path() / ("resolve-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "Games" / "タヴォク");
  std::ofstream(root / "Games" / "タヴォク" / "Tavok.vpk") << "x";
  // This file and the next differ in case only, so the file system here must tell case apart.
  std::ofstream(root / "Games" / "タヴォク" / "tavok.scb") << "x";
  std::ofstream(root / "Games" / "タヴォク" / "TAVOK.SCB") << "x";
  const std::string base = root.string() + "/";

  EXPECT_EQ(platform::ResolvePath(base + "games/タヴォク/tavok.vpk"), base + "Games/タヴォク/Tavok.vpk");
  // An exact match wins over another spelling.
  EXPECT_EQ(platform::ResolvePath(base + "GAMES/タヴォク/TAVOK.SCB"), base + "Games/タヴォク/TAVOK.SCB");
  // Missing components and what follows them stay as given; "*" is a plain character.
  EXPECT_EQ(platform::ResolvePath(base + "games/None/tavok.vpk"), base + "Games/None/tavok.vpk");
  EXPECT_EQ(platform::ResolvePath(base + "games/タヴォク/*.vpk"), base + "Games/タヴォク/*.vpk");
  fs::remove_all(root);
}
