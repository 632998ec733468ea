// bdfdiff [-q] [--] OLD NEW PATCH: makes the "bdf1" patch that turns OLD
// into NEW. The patch is checked by decoding it against OLD before it takes
// its name; a failed run leaves no PATCH behind and an existing one untouched.
// A run that succeeds says what it made on standard error, unless -q.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "patch/check_patch.h"
#include "cli/cli.h"
#include "cli/tool_start.h"
#include "cli/progress_line.h"
#include "platform/file_bytes.h"
#include "platform/files.h"
#include "platform/worker_pool.h"
#include "publish/make_patch_file.h"
#include "publish/pool_tasks.h"

namespace {

// The last line of kHelpText tells users these values, so the two must change together.
constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kUsage = 2;

using Clock = std::chrono::steady_clock;

constexpr char kUsageText[] =
    "usage: bdfdiff [options] [--] OLD NEW PATCH\n"
    "  Writes to PATCH a bdf1 patch that turns the file OLD into the file NEW.\n";

constexpr char kHelpText[] =
    "  The patch is checked against OLD and NEW before it takes the name PATCH;\n"
    "  a failed run leaves an earlier PATCH as it was. On success one line on\n"
    "  standard error tells the sizes, the number of records and the time.\n"
    "\n"
    "options:\n"
    "  -q, --quiet  say nothing on success\n"
    "  --threads N  look for matches on N threads (default: one per core); the\n"
    "               patch is the same whatever N\n"
    "  -h, --help   show this help and end\n"
    "  --version    show the version and end\n"
    "  --           the end of the options: what follows are file names, even\n"
    "               names that begin with '-'\n"
    "\n"
    "exit status: 0 made, 1 failed, 2 wrong arguments\n";

int Fail(const std::string& message) {
  tools::Print(stderr, "bdfdiff: " + message + "\n");
  return kFailure;
}

// The parentheses keep the usage text outside the choice: with an empty message it is still
// printed, just without the "bdfdiff:" line before it.
int Usage(const std::string& message) {
  tools::Print(stderr, (message.empty() ? std::string() : "bdfdiff: " + message + "\n") + kUsageText);
  return kUsage;
}

// The line a successful run ends with: what was made, from what, how fast.
void PrintSummary(const std::string& old_path, std::uint64_t old_size, const std::string& new_path,
                  std::uint64_t new_size, const std::string& patch_path, std::uint64_t patch_size,
                  std::uint64_t records, Clock::time_point start) {
  // `start` is taken at the top of Run, so the time covers the check as well as the making. A
  // steady clock keeps it right when the system time is changed.
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  char time[32];
  std::snprintf(time, sizeof time, "%.2f s", seconds);
  tools::Print(stderr, "bdfdiff: made '" + patch_path + "' (" + std::to_string(patch_size) + " bytes, " +
                           std::to_string(records) + " records) turning '" + old_path + "' (" +
                           std::to_string(old_size) + " bytes) into '" + new_path + "' (" + std::to_string(new_size) +
                           " bytes) in " + time + "\n");
}

// Why an input could not be opened, from the code the file layer gave.
std::string WhyNotOpened(const std::string& path, int system_error) {
  if (platform::IsFolderError(system_error)) return "'" + path + "' is a folder, not a file";
  if (platform::IsNotPlainFileError(system_error)) return "'" + path + "' is not a plain file";
  return "cannot open '" + path + "': " + platform::ErrorText(system_error);
}

// A name beside `final_path` that no other run uses.
std::string TemporaryName(const std::string& final_path) {
  std::random_device random;
  char suffix[16];
  // A draw of 0x2a turns "p" into "p.0000002a.tmp". The suffix has 13 characters plus the
  // terminator, which fits the 16 bytes.
  std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(random()));
  return final_path + suffix;
}

int Run(const std::string& old_path, const std::string& new_path, const std::string& patch_path, bool quiet,
        unsigned threads) {
  const Clock::time_point start = Clock::now();
  platform::File old_file = platform::OpenPlainFileForReading(old_path);
  if (!old_file.IsOpen()) return Fail(WhyNotOpened(old_path, old_file.Error()));
  platform::File new_file = platform::OpenPlainFileForReading(new_path);
  if (!new_file.IsOpen()) return Fail(WhyNotOpened(new_path, new_file.Error()));
  if (platform::SameExistingFile(patch_path, old_path)) return Usage("PATCH is the same file as OLD");
  if (platform::SameExistingFile(patch_path, new_path)) return Usage("PATCH is the same file as NEW");
  if (platform::IsFolder(patch_path)) return Fail("'" + patch_path + "' is a folder, not a file");
  const auto old_size = old_file.Size();
  if (!old_size) return Fail("cannot read '" + old_path + "': " + platform::ErrorText(old_file.Error()));
  const std::uint64_t new_size = new_file.Size().value_or(0);
  tools::ProgressLine progress("bdfdiff: making", new_size, !quiet && tools::StandardErrorIsTerminal());

  // Written beside PATCH and renamed over it only once checked, so a failed
  // run leaves no PATCH behind and an existing one untouched.
  platform::Replacement patch = platform::Replacement::Begin(TemporaryName(patch_path), patch_path, {},
                                                             platform::Replacement::WhileWritten::MayBeReadBack);
  if (!patch.IsOpen()) {
    return Fail("cannot create a file beside '" + patch_path + "': " + platform::ErrorText(patch.Error()));
  }
  // Each block is checked as soon as it is written: decoded from the patch
  // as written against OLD and compared with NEW, on the pool's threads
  // beside the making. OLD and NEW are opened again for that, so that these
  // reads take nothing from the maker's position in them.
  platform::File written = patch.ReadBack();
  if (!written.IsOpen()) return Fail("cannot read back the patch: " + platform::ErrorText(written.Error()));
  platform::File old_again = platform::OpenPlainFileForReading(old_path);
  if (!old_again.IsOpen()) return Fail(WhyNotOpened(old_path, old_again.Error()));
  platform::File new_again = platform::OpenPlainFileForReading(new_path);
  if (!new_again.IsOpen()) return Fail(WhyNotOpened(new_path, new_again.Error()));
  const platform::SharedFileBytes patch_bytes(written), old_bytes(old_again), new_bytes(new_again);
  platform::WorkerPool pool(threads);
  patch::BlockCheck check(patch_bytes, *old_size, old_bytes, new_bytes, publish::TasksOn(pool).start_task);
  const publish::MadePatch made = publish::MakePatchFile(
      {old_file, old_path}, *old_size, {new_file, new_path}, patch, patch_path, pool,
      [&progress](std::uint64_t done) { progress.Update(done); },
      [&check](const patch::PatchBlock& block) { check.Add(block); });
  if (!made.error.empty()) return Fail(made.error);
  // Flushed to the disk on a thread of the pool while the last blocks are
  // checked (on one thread, once checked): it takes PATCH's name only once
  // both are done.
  bool finished = false;
  platform::WorkerPool::Started flushed = pool.Start([&patch, &finished] { finished = patch.Finish(); });
  std::uint64_t records = 0;
  progress.Restart("bdfdiff: checking", new_size);
  const auto checked = [&progress](std::uint64_t done, std::uint64_t) { progress.Update(done); };
  const patch::CheckStatus status = check.Finish(made.size, &records, checked);
  progress.Clear();
  flushed.Wait();
  if (!finished) return Fail("cannot write '" + patch_path + "': " + platform::ErrorText(patch.Error()));
  switch (status) {
    case patch::CheckStatus::Ok: break;
    case patch::CheckStatus::ReadFailed: return Fail("cannot read the files again to check the patch");
    case patch::CheckStatus::WrongHeader:
    case patch::CheckStatus::Damaged:
    case patch::CheckStatus::Differs:
      return Fail("the patch does not rebuild '" + new_path + "' from '" + old_path +
                  "' (did a file change while being read?); nothing written");
  }
  written.Close();

  if (!patch.Install()) return Fail("cannot write '" + patch_path + "': " + platform::ErrorText(patch.Error()));
  if (!quiet) {
    PrintSummary(old_path, *old_size, new_path, new_size, patch_path, made.size, records, start);
  }
  return kSuccess;
}

}  // namespace

int main(int argc, char** argv) {
  const tools::ToolStart start = tools::StartTool(argc, argv, "bdfdiff", kUsageText, kHelpText,
                                                  {.quiet = true, .timings = false, .threads = true});
  // A status that is already set ends the run before the operands are looked at.
  if (start.exit_status) return *start.exit_status;
  const tools::CommandLine& line = start.line;
  const std::vector<std::string>& files = line.operands;
  if (!line.error.empty()) return Usage(line.error);
  // Two names give "missing arguments" and four give "too many arguments"; an error from parsing
  // the options is reported ahead of either.
  if (files.size() != 3) return Usage(files.size() < 3 ? "missing arguments" : "too many arguments");
  for (const std::string& file : files) {
    // An empty PATCH would otherwise get as far as a temporary name made of the suffix alone.
    if (file.empty()) return Usage("empty file name");
  }
  // A thread count of 0 means none was chosen, and AllCores supplies it.
  return Run(files[0], files[1], files[2], line.quiet,
             line.threads != 0 ? line.threads : platform::WorkerPool::AllCores());
}
