// bdfupdate [options] [--] RELEASED NEW NOTES OUTPUT [DOWNLOAD...]: the
// publisher's whole update in one command, over publish::MakeUpdateFolder
// (which makes the update folder from the two installations, proves every
// patch on a copy and publishes it in one step). Here: the command line,
// the progress line, the closing table and the exit status.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/progress_line.h"
#include "cli/tool_start.h"
#include "game/update.h"
#include "platform/worker_pool.h"
#include "publish/failure.h"
#include "publish/installation.h"
#include "publish/progress.h"
#include "publish/update_folder.h"

namespace {

// Command line goes in, one request comes out: main checks the operands, packs them into a
// publish::UpdateRequest and lets the library work while TerminalProgress relays its steps to
// standard error. The outcome then becomes either a failure message there or a table on standard
// output. The help is assembled at run time from the same rows of game::kUpdateFiles that describe
// the update, so the file names in it follow that table.
constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kUsage = 2;

constexpr char kUsageText[] =
    "usage: bdfupdate [options] [--] RELEASED NEW NOTES OUTPUT [DOWNLOAD...]\n"
    "  Makes in OUTPUT the update that turns the game installed in the folder\n"
    "  RELEASED into the one in NEW, with NOTES as its release notes.\n";

constexpr char kOptionsText[] =
    "options:\n"
    "  -q, --quiet  print nothing on success\n"
    "  --threads N  look for matches on N threads (default: one per core)\n"
    "  -h, --help   show this help and end\n"
    "  --version    show the version and end\n"
    "  --           the end of the options\n"
    "\n"
    "exit status: 0 made and proved, 1 failed, 2 wrong arguments\n";

// `text` in lines of at most 73 characters, each indented by two spaces.
std::string Wrapped(const std::string& text) {
  // `line` holds the words not yet written out and `out` the finished lines. The 73 leaves out the
  // indent, so a printed line reaches 75 columns: after 70 characters a word of 2 still fits (70 +
  // 1 + 2 = 73), one of 3 starts a new line.
  std::string out, line;
  for (std::size_t at = 0; at < text.size();) {
    // With no space left, find gives npos and min turns it into the text's end; `at` then lands
    // past the end and the loop stops.
    const std::size_t end = std::min(text.find(' ', at), text.size());
    const std::string word = text.substr(at, end - at);
    at = end + 1;
    // The test for an empty line keeps a word longer than 73 from putting a blank line before
    // itself; such a word stands uncut on its own line.
    if (!line.empty() && line.size() + 1 + word.size() > 73) {
      out += "  " + line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  return out + "  " + line + "\n";
}

// What OUTPUT receives, told from the update's rows.
std::string HelpText() {
  // Filled in step, so the nth patch named in the help belongs to the nth patched file.
  std::vector<std::string> patches, patched;
  std::string copies;
  for (const std::size_t row : publish::RowsInUpdateOrder()) {
    const game::UpdateFile& file = game::kUpdateFiles[row];
    if (file.supply == game::Supply::Patch) {
      patches.emplace_back(file.supplied_file);
      patched.emplace_back(file.game_file);
    } else {
      // Each copy brings its own trailing comma, so the sentence runs on into the release notes'
      // name even when there are no copies.
      copies += std::string(file.supplied_file) + " (a copy of NEW's " + std::string(file.game_file) + "), ";
    }
  }
  return Wrapped("OUTPUT (made if missing, else it must be empty) receives " + publish::Listed(patches, " and ") +
                 " (patches of " + publish::Listed(patched, " and ") + "), " + copies +
                 std::string(game::kReleaseNotes) +
                 " (a copy of NOTES) and what each DOWNLOAD folder holds (the unpacked downloads of the patcher), "
                 "as it is. Each patch is then applied to a copy of the released file and must give exactly the "
                 "new one; a file that did not change is reported instead. The files take their names in OUTPUT "
                 "only once all of them are made and proved. Ends with a table: each file's old, new and patch "
                 "size and the time its patch took.") +
         "\n" + kOptionsText;
}

// The library's steps as one line on the terminal.
class TerminalProgress final : public publish::Progress {
 public:
  // The empty label and zero total stand until Begin supplies real ones. With `shown` false the
  // line draws nothing, so the library can report its steps either way.
  explicit TerminalProgress(bool shown) : line_("", 0, shown) {}
  void Begin(const std::string& label, std::uint64_t total) override { line_.Restart("bdfupdate: " + label, total); }
  void Update(std::uint64_t done) override { line_.Update(done); }
  void End() override { line_.Clear(); }

 private:
  tools::ProgressLine line_;
};

std::string Table(const std::vector<publish::FileReport>& files) {
  // Heading and rows share this buffer and must keep the same column widths. snprintf bounds each
  // line to the buffer, and a number wider than its column pushes the rest right instead of being
  // cut.
  char line[160];
  std::snprintf(line, sizeof line, "%-10s %14s %14s %12s %8s  %s\n", "file", "old size", "new size", "patch size",
                "time s", "proof");
  std::string text = line;
  for (const publish::FileReport& f : files) {
    std::snprintf(line, sizeof line, "%-10s %14s %14s %12s %8.2f  %s\n", f.file.c_str(),
                  std::to_string(f.old_size).c_str(), std::to_string(f.new_size).c_str(),
                  std::to_string(f.patch_size).c_str(), f.seconds,
                  f.unchanged ? "unchanged: not patched" : "patched a copy: the new file");
    text += line;
  }
  return text;
}

// Returns the status so that main can print and leave in one statement; an empty message prints
// the usage text alone.
int Usage(const std::string& message) {
  tools::Print(stderr, (message.empty() ? std::string() : "bdfupdate: " + message + "\n") + kUsageText);
  return kUsage;
}

}  // namespace

int main(int argc, char** argv) {
  // Built on every run, before it is known whether help was asked for.
  const std::string help = HelpText();
  const tools::ToolStart start =
      tools::StartTool(argc, argv, "bdfupdate", kUsageText, help, {.quiet = true, .timings = false, .threads = true});
  if (start.exit_status) return *start.exit_status;
  const tools::CommandLine& line = start.line;
  if (!line.error.empty()) return Usage(line.error);
  // There is no upper limit, because everything from the fifth operand on is a DOWNLOAD folder.
  if (line.operands.size() < 4) return Usage("missing arguments");
  for (const std::string& operand : line.operands) {
    if (operand.empty()) return Usage("empty name");
  }
  const std::vector<std::string>& operands = line.operands;
  // Designated initializers have to keep the order in which UpdateRequest declares its fields. The
  // check for four operands makes `begin() + 4` valid; with exactly four, `downloads` is empty. A
  // thread count of 0 means the option was not given.
  const publish::UpdateRequest request{
      .released = operands[0],
      .fresh = operands[1],
      .notes = operands[2],
      .output = operands[3],
      .downloads = std::vector<std::string>(operands.begin() + 4, operands.end()),
      .threads = line.threads != 0 ? line.threads : platform::WorkerPool::AllCores(),
  };
  TerminalProgress progress(!line.quiet && tools::StandardErrorIsTerminal());
  const publish::UpdateOutcome outcome = publish::MakeUpdateFolder(request, progress);
  // Tested before the table is made, and told even under --quiet, which silences just the progress
  // line and the table.
  if (outcome.failure) {
    tools::Print(stderr, "bdfupdate: " + outcome.failure->message + "\n");
    return kFailure;
  }
  if (!line.quiet) tools::Print(stdout, Table(outcome.files));
  return kSuccess;
}
