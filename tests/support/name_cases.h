// Pairs of file names that the game's file system compares alike, or not,
// for the name matcher of each system.
#pragma once

namespace testing_support {

struct NameCase {
  const char* a;
  const char* b;
  bool equal;
};

inline constexpr NameCase kNameCases[] = {
    {"Tavok.vpk", "tavok.VPK", true},
    {"TavokDic.txt", "tavokdic.txt", true},
    {"ÄÖÜ", "äöü", true},
    {"ＡＢ", "ａｂ", true},
    {"ΣΩ", "σω", true},
    {"ДЁ", "дё", true},
    {"タヴォク", "タヴォク", true},
    {"表", "ソ", false},
    {"tavok", "tavok.vpk", false},
    {"a*", "ab", false},
};

}  // namespace testing_support
