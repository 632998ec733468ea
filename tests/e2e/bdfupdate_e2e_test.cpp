// The publisher's command and the player's program together: bdfupdate makes
// the update folder from a demo installation's two versions and the unpacked
// program, and the real patcher window, started from that folder on its own
// Xvfb display, brings the installation to the new version.
#include <gtest/gtest.h>

#include <string>

#include "e2e/demo_test.h"
#include "game/update.h"
#include "words/player_lines.h"

namespace {

using e2e::Env;
using e2e::Quote;
using e2e::ReadText;

class BdfupdateEndToEnd : public e2e::DemoInstallationTest {};

TEST_F(BdfupdateEndToEnd, ThePatcherAppliesTheFolderItMade) {
  const std::string dir = Quote(dir_.string());
  const std::string bin = Quote(Env("TAVOK_BIN"));
  ASSERT_EQ(Demo("make_demo_installation " + dir + " " + bin + " 16"), 0) << DemoOutput();
  // The publisher's side, by hand: the two versions, the release notes and
  // the unpacked program; the folder the demo made goes.
  ASSERT_EQ(Demo("rm -rf " + dir + "/patcher " + dir + "/download && mkdir " + dir + "/download && cp " + bin +
                 "/tavok-patcher " + dir + "/download/ && printf 'notes\\n' >" + dir + "/notes.txt && " + bin +
                 "/bdfupdate " + dir + "/versions/old " + dir + "/versions/new " + dir + "/notes.txt " + dir +
                 "/patcher " + dir + "/download"),
            0)
      << DemoOutput();
  ASSERT_EQ(Demo("play_patcher_headless " + dir), 0) << DemoOutput();

  const std::string log = ReadText(dir_ / "log.txt");
  EXPECT_NE(log.find(words::UpdateFinishedLines()[1]), std::string::npos) << log;
  EXPECT_EQ(ReadText(dir_ / "opened.txt"), std::string(game::kReleaseNotes) + "\n");
  ExpectUpdated();
}

}  // namespace
