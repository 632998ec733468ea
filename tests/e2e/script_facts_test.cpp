// What the scripts know of the program, held to the program itself: the
// game files and its install record (scripts/lib/game.sh), the player's lines they look for
// (scripts/lib/player_lines.sh) and where the window's buttons are
// (scripts/lib/window_buttons.txt), each read as the scripts read it.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/demo_test.h"
#include "game/game.h"
#include "game/update.h"
#include "patcher/patch_main.h"
#include "platform/services.h"
#include "ui/headless/headless_form.h"
#include "words/player_lines.h"

namespace {

using e2e::Env;
using e2e::Quote;

// What bash prints after sourcing `script` (under scripts/lib) and running `commands`.
std::string Sourced(const std::string& script, const std::string& commands) {
  // Quoted twice: the inner Quote keeps the script's path one word for bash, the outer one hands
  // the whole command to popen's shell as a single argument. With && a script that fails to load
  // leaves the commands unrun.
  const std::string line =
      "bash -c " + Quote(". " + Quote(Env("TAVOK_SOURCE") + "/scripts/lib/" + script) + " && " + commands);
  // pclose runs on every return once the pipe is open, and its exit status is dropped, so a
  // failing script shows only as missing or different output.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(line.c_str(), "r"), pclose);
  if (!pipe) return {};
  std::string out;
  std::array<char, 4096> buffer;
  // Appended by count, since fread does not terminate the buffer; a count of 0 means end of output
  // or a read error.
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0;) out.append(buffer.data(), n);
  return out;
}

TEST(ScriptFacts, TheGameIsSrcGames) {
  std::string want;
  // Order counts: the script's array must list the names in the order of kUpdateFiles. printf
  // repeats its format, giving one line per name.
  for (const game::UpdateFile& row : game::kUpdateFiles) want += std::string(row.game_file) + "\n";
  EXPECT_EQ(Sourced("game.sh", "printf '%s\\n' \"${game_files[@]}\""), want);
  EXPECT_EQ(
      Sourced("game.sh", "printf '%s|%s|%s' \"$game_install_key\" \"$game_install_section\" \"$game_install_value\""),
      std::string(game::kInstallKey) + "|" + std::string(game::kInstallSection) + "|" +
          std::string(game::kInstallValue));
}

TEST(ScriptFacts, ThePlayersLinesAreTheProgramsWords) {
  const std::string patched = words::OutcomeLines({.status = apply::ApplyStatus::Patched}).at(0);
  const std::map<std::string, std::string> lines = {
      {"line_title", words::kApplicationTitle},
      {"line_voice_heading", words::kVoiceHeading},
      {"line_patched", patched},
      {"line_finished", words::UpdateFinishedLines().at(1)},
      {"line_choose_folder", words::kChooseFolderCaption},
  };
  // No newline is added, so the text must match exactly; a variable the script does not set prints
  // as nothing.
  for (const auto& [name, text] : lines) {
    EXPECT_EQ(Sourced("player_lines.sh", "printf '%s' \"$" + name + "\""), text) << name;
  }
  // And nothing else is there to drift.
  EXPECT_EQ(Sourced("player_lines.sh", "compgen -v line_ | wc -l"), std::to_string(lines.size()) + "\n");
}

TEST(ScriptFacts, TheButtonsAreWhereTheWindowLaysThemOut) {
  ui::headless::HeadlessForm window;
  platform::SystemServices services;
  patcher::TForm1 form1(window, services);
  std::map<std::string, ui::Rect> laid_out;
  // Buttons are told apart by caption, and others are ignored.
  for (const auto& button : window.Buttons()) {
    if (button->CaptionText() == words::kUpdateButtonCaption) laid_out["update"] = button->Bounds();
    if (button->CaptionText() == words::kExitButtonCaption) laid_out["exit"] = button->Bounds();
  }
  // Stops here if either is missing, because laid_out[name] below would quietly add an empty
  // rectangle.
  ASSERT_EQ(laid_out.size(), 2u);

  std::map<std::string, ui::Rect> table;
  std::ifstream in(Env("TAVOK_SOURCE") + "/scripts/lib/window_buttons.txt");
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name;
    ui::Rect rect;
    // Four numbers must follow the name: left, top, width, height.
    ASSERT_TRUE(fields >> name >> rect.left >> rect.top >> rect.width >> rect.height) << line;
    table[name] = rect;
  }
  EXPECT_EQ(table, laid_out);
  // The centre the scripts click lies inside each button, at every scale they use.
  for (const char* scale : {"1", "1.5"}) {
    // Prints x and y for update, then for exit; the loop below must read them in that order.
    std::istringstream centre(Sourced("window_walk.sh", "walk_button_centre update " + std::string(scale) +
                                                            " && walk_button_centre exit " + std::string(scale)));
    for (const char* name : {"update", "exit"}) {
      const ui::Rect& r = laid_out[name];
      const double s = std::stod(scale);
      int x = -1, y = -1;
      ASSERT_TRUE(centre >> x >> y) << name;
      // Compared as doubles, so edges are not rounded: a left of 5 at scale 1.5 is 7.5, where 7
      // fails and 8 passes.
      EXPECT_GT(x, r.left * s) << name;
      EXPECT_LT(x, (r.left + r.width) * s) << name;
      EXPECT_GT(y, r.top * s) << name;
      EXPECT_LT(y, (r.top + r.height) * s) << name;
    }
  }
}

}  // namespace
