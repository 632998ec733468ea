// Launchers' configuration files read strictly: the prefix paths in them as
// the launchers write them, and nothing from files that are damaged or laid
// out otherwise.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wine/launcher_configs.h"

namespace {

// Handed to the readers that expand a leading tilde, so the expected paths do not depend on the
// account that runs the tests.
const std::string kHome = "/home/p";

// Shared by the tables for Lutris and Bottles, whose readers both give one path or none.
struct YamlCase {
  const char* what;
  std::string text;
  // The expected path; nullopt both when the key gives no usable path and when the whole text is
  // refused.
  std::optional<std::string> prefix;
};

TEST(LutrisGamePrefix, OnlyAnAbsolutePathUnderGame) {
  // Quoting decides what a tilde means: YAML reads a bare ~ as null, so it gives no path, while
  // "~" is text and becomes /home/p. A repeated key, a second document or damage after a good
  // prefix line refuses the whole text rather than keeping the path already seen. The 200 brackets
  // are balanced, so that case fails on depth and not on syntax.
  const YamlCase cases[] = {
      {"as Lutris writes it",
       "game:\n  exe: /g/drive_c/t.exe\n  prefix: /home/p/Games/tavok\ngame_slug: tavok\nsystem: {}\n",
       "/home/p/Games/tavok"},
      {"quoted, with a Japanese name", "game:\n  prefix: \"/mnt/ゲーム/タヴォク\"\n", "/mnt/ゲーム/タヴォク"},
      {"flow style and a comment", "# made by hand\ngame: {prefix: '/d/t', exe: x}\n", "/d/t"},
      {"relative", "game:\n  prefix: Games/tavok\n", std::nullopt},
      {"in the home folder", "game:\n  prefix: ~/Games/tavok\n", "/home/p/Games/tavok"},
      {"the home folder itself", "game:\n  prefix: \"~\"\n", "/home/p"},
      {"another user's home", "game:\n  prefix: ~q/Games/tavok\n", std::nullopt},
      {"null", "game:\n  prefix: ~\n", std::nullopt},
      {"empty", "game:\n  prefix:\n", std::nullopt},
      {"a list", "game:\n  prefix:\n  - /a\n", std::nullopt},
      {"tagged as a number", "game:\n  prefix: !!int 1\n", std::nullopt},
      {"an alias", "x: &p /a\ngame:\n  prefix: *p\n", std::nullopt},
      {"outside game", "prefix: /a\ngame:\n  exe: /a/t.exe\n", std::nullopt},
      {"given twice", "game:\n  prefix: /a\n  prefix: /b\n", std::nullopt},
      {"damaged further on", "game:\n  prefix: /a\nname: [unclosed\n", std::nullopt},
      {"two documents", "game:\n  prefix: /a\n---\ngame:\n  prefix: /b\n", std::nullopt},
      {"no mapping", "- /a\n", std::nullopt},
      {"empty file", "", std::nullopt},
      {"nested beyond any launcher", "game:\n  prefix: /a\nx: " + std::string(200, '[') + std::string(200, ']'),
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::wine::LutrisGamePrefix(c.text, kHome), c.prefix) << c.what;
  // A default string_view has a null data pointer, unlike the empty string in the table, so the
  // reader must cope with that as well.
  EXPECT_EQ(platform::wine::LutrisGamePrefix(std::string_view(), kHome), std::nullopt) << "no text at all";
}

TEST(BottlesCustomPath, TheTopLevelKeyOnly) {
  // This reader takes no home folder, so no row uses a tilde. In the damaged row the closing quote
  // is missing.
  const YamlCase cases[] = {
      {"as Bottles writes it", "custom_bottles_path: /mnt/games/Bottles\n", "/mnt/games/Bottles"},
      {"among other keys", "notes: {}\ncustom_bottles_path: '/b'\nwindow: {w: 1}\n", "/b"},
      {"not set", "notes: {}\n", std::nullopt},
      {"deeper", "x:\n  custom_bottles_path: /b\n", std::nullopt},
      {"damaged", "custom_bottles_path: \"/b\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::wine::BottlesCustomPath(c.text), c.prefix) << c.what;
}

TEST(HeroicWinePrefixes, EachGamesPrefix) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> prefixes;
  };
  // The results are compared in order, so /a must come before /b. Top-level members that are not
  // objects, such as "version", are passed over without spoiling the rest. A tilde is expanded
  // only at the very start, which is why "/~/b" stays as it is. The damaged row lacks just the
  // last brace, and its readable "/a" is still not returned.
  const Case cases[] = {
      {"as Heroic writes it",
       R"({"Tavok": {"winePrefix": "/home/p/Games/Heroic/Prefixes/default/Tavok", "wineVersion": {"type": "wine"}},
           "version": "v0", "explicit": true})",
       {"/home/p/Games/Heroic/Prefixes/default/Tavok"}},
      {"two games", R"({"a": {"winePrefix": "/a"}, "b": {"winePrefix": "/b"}})", {"/a", "/b"}},
      {"relative or not text", R"({"a": {"winePrefix": "a"}, "b": {"winePrefix": 1}, "c": {}})", {}},
      {"in the home folder",
       R"({"a": {"winePrefix": "~/Games/Heroic/Prefixes/default/a"}, "b": {"winePrefix": "/~/b"}})",
       {"/home/p/Games/Heroic/Prefixes/default/a", "/~/b"}},
      {"damaged", R"({"a": {"winePrefix": "/a"})", {}},
      {"not an object", R"(["/a"])", {}},
      {"not UTF-8", "{\"a\": {\"winePrefix\": \"/\xff\"}}", {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::wine::HeroicWinePrefixes(c.text, kHome), c.prefixes) << c.what;
}

}  // namespace
