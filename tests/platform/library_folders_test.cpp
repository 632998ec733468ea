/*
 * Checks how the text of Steam's library list is turned into library paths. Both tests hand
 * strings held in memory to ReadLibraryFolders, so no Steam installation or file is needed. The
 * first compares the returned paths, in order, for layouts that are accepted; the second expects
 * an empty result for text that breaks the format or its limits.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/wine/library_folders.h"

namespace {

using Paths = std::vector<std::string>;

// As Steam writes it today: a block per library with its path and apps.
constexpr const char* kCurrent = R"("libraryfolders"
{
	"0"
	{
		"path"		"/home/player/.local/share/Steam"
		"label"		""
		"contentid"		"4313413458946540011"
		"totalsize"		"0"
		"apps"
		{
			"228980"		"1135387813"
		}
	}
	"1"
	{
		"path"		"/mnt/ゲーム/SteamLibrary"
		"label"		"big disk"
		"apps"
		{
		}
	}
}
)";

TEST(LibraryFolders, ReadsTheLibraryPaths) {
  struct Case {
    const char* what;
    std::string text;
    Paths paths;
  };
  // A numbered entry is a library either as a block with its own "path" or, in the older layout,
  // as the path itself. Keys match in any letter case, as "PATH" shows. The values "/x" and "/y"
  // are absolute, so only the names of their entries rule them out. "/nested" stands before
  // "/real", so taking the first "path" found at any depth would fail.
  const Case cases[] = {
      {"current layout", kCurrent, {"/home/player/.local/share/Steam", "/mnt/ゲーム/SteamLibrary"}},
      {"older layout: numbered entries are the paths",
       "\"LibraryFolders\"\n{\n\t\"TimeNextStatsReport\"\t\t\"1581172350\"\n\t\"ContentStatsID\"\t\t\"-1\"\n"
       "\t\"1\"\t\t\"/mnt/games/SteamLibrary\"\n}\n",
       {"/mnt/games/SteamLibrary"}},
      {"escapes, comments, CRLF and no final line end",
       "// written by hand\r\n\"libraryfolders\" { \"0\" { \"PATH\" \"/srv/a \\\"b\\\" \\\\c\" } } // end",
       {"/srv/a \"b\" \\c"}},
      {"relative and empty paths are dropped",
       R"("libraryfolders" { "0" { "path" "games" } "1" { "path" "" } "2" { "label" "x" } })",
       {}},
      {"names that are not numbers are no libraries",
       R"("libraryfolders" { "contentstatsid" "/x" "a1" { "path" "/y" } })",
       {}},
      {"a nested path is not a library's",
       R"("libraryfolders" { "0" { "apps" { "path" "/nested" } "path" "/real" } })",
       {"/real"}},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::wine::ReadLibraryFolders(c.text), c.paths) << c.what;
}

// A damaged file gives nothing, not a guess at part of it.
TEST(LibraryFolders, DamagedFilesGiveNothing) {
  // Forty blocks inside the outer one, with balanced braces and a good entry after them, so only a
  // limit on nesting can make the result empty.
  const std::string deep = std::string("\"libraryfolders\" {") + [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += " \"k\" {";
    for (int i = 0; i < 40; ++i) s += " }";
    return s;
  }() + " \"0\" \"/deep\" }";
  const char* damaged[] = {
      "",
      "libraryfolders { \"0\" \"/a\" }",               // unquoted key
      "\"libraryfolders\" { \"0\" \"/a\"",             // block not closed
      "\"libraryfolders\" { \"0\" \"/a\" } }",         // one brace too many
      "\"libraryfolders\" { \"0\" \"/a\" } \"more\"",  // text after the block
      "\"libraryfolders\" { \"0\" \"/a }",             // string not closed
      "\"libraryfolders\" { \"0\" \"/a\nb\" }",        // string across lines
      "\"libraryfolders\" { \"0\" \"/a\\qb\" }",       // unknown escape
      "\"libraryfolders\" { \"0\" }",                  // key without value
      "\"config\" { \"0\" \"/a\" }",                   // another file
      "\"libraryfolders\" \"0\"",                      // no block
  };
  for (const char* text : damaged) EXPECT_EQ(platform::wine::ReadLibraryFolders(text), Paths{}) << text;
  EXPECT_EQ(platform::wine::ReadLibraryFolders(std::string("\"libraryfolders\" { \"0\" \"/a\0b\" }", 30)), Paths{});
  EXPECT_EQ(platform::wine::ReadLibraryFolders(deep), Paths{}) << "nesting too deep";
  // The first 200 bytes hold library 0 complete and stop early in library 1, so a path that was
  // already read must be given up too.
  EXPECT_EQ(platform::wine::ReadLibraryFolders(std::string(kCurrent).substr(0, 200)), Paths{}) << "cut short";
}

}  // namespace
