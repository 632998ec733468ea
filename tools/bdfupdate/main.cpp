// bdfupdate [options] [--] RELEASED NEW NOTES OUTPUT [DOWNLOAD...]: the
// publisher's whole update in one command. Makes the update folder the
// patcher reads from two installations of the game (the released one and
// the new one), then proves it: every patch is applied, as the patcher
// applies it, to a copy of the released file and must give exactly the new
// one. Everything is written under a hidden folder inside OUTPUT and takes
// its final name only once all is made and proved, so a failed run leaves
// no file of the update in OUTPUT.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "apply/apply_patch.h"
#include "cli/cli.h"
#include "cli/tool_start.h"
#include "cli/make_patch_file.h"
#include "cli/progress_line.h"
#include "patch/bdf1.h"
#include "patch/version_record.h"
#include "platform/files.h"
#include "platform/resolve_path.h"
#include "platform/worker.h"
#include "platform/worker_pool.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The exit statuses promised at the end of kHelpText; the two must change together.
constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kUsage = 2;

// Usage prints this part alone after a wrong command line, while StartTool is given kHelpText as
// well.
constexpr char kUsageText[] =
    "usage: bdfupdate [options] [--] RELEASED NEW NOTES OUTPUT [DOWNLOAD...]\n"
    "  Makes in OUTPUT the update that turns the game installed in the folder\n"
    "  RELEASED into the one in NEW, with NOTES as its release notes.\n";

constexpr char kHelpText[] =
    "  OUTPUT (made if missing, else it must be empty) receives tavok_vpk.bdf,\n"
    "  tavok_scb.bdf and tavok_exe.bdf (patches of tavok.vpk, tavok.scb and\n"
    "  tavok.exe), tavokdic.new (a copy of NEW's TavokDic.txt), update.txt (a\n"
    "  copy of NOTES) and what each DOWNLOAD folder holds (the unpacked\n"
    "  downloads of the patcher), as it is. Each patch is then applied to a copy\n"
    "  of the released file and must give exactly the new one; a file that did\n"
    "  not change is reported instead. The files take their names in OUTPUT only\n"
    "  once all of them are made and proved. Ends with a table: each file's old,\n"
    "  new and patch size and the time its patch took.\n"
    "\n"
    "options:\n"
    "  -q, --quiet  print nothing on success\n"
    "  --threads N  look for matches on N threads (default: one per core)\n"
    "  -h, --help   show this help and end\n"
    "  --version    show the version and end\n"
    "  --           the end of the options\n"
    "\n"
    "exit status: 0 made and proved, 1 failed, 2 wrong arguments\n";

// The game files the update brings to the new version.
struct Patched {
  // Looked up in both installations; it also names the table row and the trial copy under .proof.
  const char* game_file;
  const char* patch;
};
// An entry's position is its index in `released`, `fresh`, `compared` and `rows` alike.
// CheckInstallation lists the three entries by hand with the glossary after them, and MakeUpdate
// takes the glossary as fresh[3], so a fourth entry here needs both of those changed.
constexpr Patched kPatched[] = {
    {"tavok.vpk", "tavok_vpk.bdf"},
    {"tavok.scb", "tavok_scb.bdf"},
    {"tavok.exe", "tavok_exe.bdf"},
};
// The glossary is copied whole, not patched. RELEASED must hold one too, but only NEW's goes into
// the update.
constexpr char kGlossary[] = "TavokDic.txt";
constexpr char kNewGlossary[] = "tavokdic.new";
constexpr char kNotes[] = "update.txt";

// A failure, told in one line.
struct Failure {
  // Holds neither the program's name nor a line end: Fail adds both. A function that returns
  // optional<Failure> gives nullopt for success.
  std::string message;
};

// UTF-8 text and paths both ways, so that names outside ASCII survive on Windows too.
fs::path PathOf(const std::string& utf8) {
  // char8_t makes std::filesystem take the bytes as UTF-8; plain char would be read in the native
  // narrow encoding, which on Windows is a code page.
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}
std::string TextOf(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}
// The path operator adds a separator only where one is lacking. An absolute `name` would replace
// `folder`, so names passed here must be relative.
std::string Join(const std::string& folder, const std::string& name) { return TextOf(PathOf(folder) / PathOf(name)); }

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// `folder`/`name` as the game's installer wrote it (letter case as found).
std::optional<Failure> CheckInstallation(const std::string& folder, std::vector<std::string>& paths) {
  if (!platform::IsFolder(folder)) return Failure{Quoted(folder) + " is no folder"};
  std::vector<std::string> missing;
  paths.clear();
  // `paths` gets an entry even for a missing file, which keeps the order vpk, scb, exe, glossary
  // that the callers' indices rest on.
  for (const std::string name : {kPatched[0].game_file, kPatched[1].game_file, kPatched[2].game_file, kGlossary}) {
    const std::string path = platform::ResolvePath(Join(folder, name));
    if (!platform::IsPlainFile(path)) missing.push_back(name);
    paths.push_back(path);
  }
  // With none of the four present the folder itself is called wrong. Otherwise only the first
  // missing file is told: a folder without tavok.scb and tavok.exe reports tavok.scb.
  if (missing.size() == paths.size()) {
    return Failure{Quoted(folder) + " is not an installation of the game (no tavok.vpk, tavok.scb, tavok.exe or " +
                   kGlossary + ")"};
  }
  if (!missing.empty()) return Failure{Quoted(Join(folder, missing.front())) + " is missing"};
  return std::nullopt;
}

// Copies `from` to the new file `to`: sharing its disk blocks where the file
// system can, else as the system copies files (not flushed: a copy to try a
// patch on need not outlive a crash).
std::optional<Failure> CopyFile(const std::string& from, const std::string& to) {
  platform::File in = platform::OpenPlainFileForReading(from);
  if (!in.IsOpen()) return Failure{"cannot open " + Quoted(from) + ": " + platform::ErrorText(in.Error())};
  const auto size = in.Size();
  if (!size) return Failure{"cannot read " + Quoted(from) + ": " + platform::ErrorText(in.Error())};
  {
    platform::Replacement out = platform::Replacement::Begin(to + platform::kTemporarySuffix, to);
    if (!out.IsOpen()) return Failure{"cannot create " + Quoted(to) + ": " + platform::ErrorText(out.Error())};
    const std::uint64_t block = platform::SharedExtentBlockSize(out.Output());
    // Only whole blocks are shared, so the size is rounded down: 10000 bytes in blocks of 4096
    // give 10000 / 4096 * 4096 = 8192, and the remaining 1808 are copied as the tail. A block size
    // of 0, or a file smaller than one block, gives 0 and leads to the system copy below.
    const std::uint64_t shared = block > 0 ? *size / block * block : 0;
    if (shared > 0 && platform::ShareExtents(in, 0, out.Output(), 0, shared)) {
      std::vector<std::uint8_t> tail(static_cast<std::size_t>(*size - shared));
      const auto got = in.ReadAt(shared, tail);
      if (got != tail.size() || !out.Output().WriteAt(shared, tail)) return Failure{"cannot copy " + Quoted(from)};
      if (!out.Finish() || !out.Install()) {
        return Failure{"cannot write " + Quoted(to) + ": " + platform::ErrorText(out.Error())};
      }
      return std::nullopt;
    }
  }
  std::error_code error;
  // Reached when no blocks were shared; `out` has gone out of scope, not installed, before `to` is
  // made here. Without options copy_file reports an error if `to` exists instead of overwriting
  // it.
  fs::copy_file(PathOf(from), PathOf(to), error);
  if (error) return Failure{"cannot copy " + Quoted(from) + " to " + Quoted(to) + ": " + error.message()};
  return std::nullopt;
}

// True when the two files hold the same bytes.
std::optional<bool> SameBytes(const std::string& a, const std::string& b) {
  platform::File fa = platform::OpenPlainFileForReading(a), fb = platform::OpenPlainFileForReading(b);
  if (!fa.IsOpen() || !fb.IsOpen()) return std::nullopt;
  // Different sizes settle the answer without reading a byte.
  if (fa.Size() != fb.Size()) return false;
  std::vector<std::uint8_t> x(1 << 20), y(1 << 20);
  for (;;) {
    const auto nx = fa.Read(x), ny = fb.Read(y);
    if (!nx || !ny) return std::nullopt;
    if (*nx != *ny || !std::equal(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(*nx), y.begin())) return false;
    // A read that does not fill the buffer is taken as the end of both files. Two equal files of
    // exactly 1 MiB fill it once, then both read 0 bytes and end here; two empty files do so on
    // the first pass.
    if (*nx < x.size()) return true;
  }
}

// The patched copy must be the new file, byte for byte.
std::optional<Failure> Compare(const std::string& copy, const std::string& new_path, const std::string& file) {
  const auto same = SameBytes(copy, new_path);
  // No value means a failed read, which must not be told as a patch that gives the wrong bytes.
  if (!same) return Failure{"cannot read " + Quoted(copy) + " or " + Quoted(new_path) + " to compare them"};
  if (!*same) return Failure{"the patch of " + file + " does not give the new file"};
  return std::nullopt;
}

// One row of the closing table.
struct Row {
  std::string file;
  std::uint64_t old_size = 0, new_size = 0, patch_size = 0;
  // Covers making the patch, with the trial copy beside it, and proving it. MakeUpdate later adds
  // the comparison, which ran beside other work, so the rows can add up to more time than the run
  // took.
  double seconds = 0;
  // Set by MakePatch from the finished patch's header; such a file is neither proved nor compared.
  bool unchanged = false;
};

// Makes and tries the patches, one file at a time, on a single worker pool. For each file
// MakePatch must come before Prove: it writes the patch that Prove applies and fills the old size
// that Prove scales its progress by. The caller sets the row's file name before either, since both
// show it.
class Update {
 public:
  Update(unsigned threads, bool quiet) : pool_(threads), quiet_(quiet) {}

  // Makes the patch `patch` of `old_path` into `new_path`.
  std::optional<Failure> MakePatch(const std::string& old_path, const std::string& new_path, const std::string& patch,
                                   Row& row) {
    platform::File old_file = platform::OpenPlainFileForReading(old_path);
    platform::File new_file = platform::OpenPlainFileForReading(new_path);
    for (const auto* f : {&old_file, &new_file}) {
      if (!f->IsOpen()) {
        return Failure{"cannot open " + Quoted(f == &old_file ? old_path : new_path) + ": " +
                       platform::ErrorText(f->Error())};
      }
    }
    const auto old_size = old_file.Size(), new_size = new_file.Size();
    if (!old_size || !new_size) return Failure{"cannot read " + Quoted(old_size ? new_path : old_path)};
    row.old_size = *old_size;
    row.new_size = *new_size;
    // The patch is written under a temporary name and takes its own through Finish and Install
    // below. Those run only after the maker reported no error, so a patch that failed half-way is
    // not installed.
    platform::Replacement out = platform::Replacement::Begin(patch + platform::kTemporarySuffix, patch);
    if (!out.IsOpen()) return Failure{"cannot create " + Quoted(patch) + ": " + platform::ErrorText(out.Error())};
    // Counted against the new file's size here, but against the old file's in Prove.
    tools::ProgressLine progress("bdfupdate: " + row.file + ": making", *new_size, Shown());
    const tools::MadePatch made =
        tools::MakePatchFile({old_file, old_path}, *old_size, {new_file, new_path}, out, patch, pool_, progress);
    if (!made.error.empty()) return Failure{made.error};
    row.patch_size = made.size;
    if (!out.Finish() || !out.Install()) {
      return Failure{"cannot write " + Quoted(patch) + ": " + platform::ErrorText(out.Error())};
    }
    // Its version record tells whether the file changed at all.
    platform::File written = platform::OpenPlainFileForReading(patch);
    std::uint8_t header[patch::kHeaderSize];
    const auto got = written.Read(header);
    // A file too short for a whole header gives no record and so fails, like a header that cannot
    // be understood.
    const auto record = got == sizeof header ? patch::ReadVersionRecord(header) : std::nullopt;
    if (!record) return Failure{"cannot read back " + Quoted(patch)};
    // Both size and hash must agree. MakeUpdate then skips Prove, and the table says the file is
    // unchanged.
    row.unchanged = record->old_size == record->new_size && record->old_hash == record->new_hash;
    return std::nullopt;
  }

  // Applies `patch` as the patcher does to `copy`, a copy of the released
  // file (Compare then holds it against the new file).
  std::optional<Failure> Prove(const std::string& copy, const std::string& patch, const Row& row) {
    tools::ProgressLine progress("bdfupdate: " + row.file + ": proving", row.old_size, Shown());
    const auto step = [&](std::uint64_t done, std::uint64_t total) {
      // Scales the step to the old file's bytes: with an old size of 1000, 1 done of 4 gives 250.
      // The product is taken as a double because large sizes could overflow 64 bits, and a total
      // of 0 is skipped to avoid dividing by it.
      if (total > 0) progress.Update(static_cast<std::uint64_t>(static_cast<double>(row.old_size) * done / total));
    };
    const apply::ApplyOutcome outcome = apply::ApplyPatchFile(patch, copy, {.progress = step});
    progress.Clear();
    // AlreadyPatched counts as a failure too: on a copy of the released file only a run that
    // really patched it proves the patch.
    if (outcome.status != apply::ApplyStatus::Patched) {
      return Failure{"the patch of " + row.file + " did not apply to a copy of the released file" +
                     (outcome.system_error != 0 ? ": " + platform::ErrorText(outcome.system_error) : "")};
    }
    return std::nullopt;
  }

 private:
  bool Shown() const { return !quiet_ && tools::StandardErrorIsTerminal(); }

  platform::WorkerPool pool_;
  bool quiet_;
};

// A hidden folder in `output` for everything until it takes its name.
std::string StagingName(const std::string& output) {
  std::random_device random;
  char name[32];
  // The leading dot hides the folder on Unix-like systems. The number is padded to eight hex
  // digits, so 255 gives .bdfupdate-000000ff, which fits the buffer with room to spare.
  std::snprintf(name, sizeof name, ".bdfupdate-%08x", static_cast<unsigned>(random()));
  return Join(output, name);
}

// As text the sizes fit a plain %14s, with no printf length modifier to match to std::uint64_t.
std::string SizeText(std::uint64_t bytes) { return std::to_string(bytes); }

std::string Table(const std::vector<Row>& rows) {
  char line[160];
  // The widths here must stay equal to those in the row format below, or the headings leave their
  // columns.
  std::snprintf(line, sizeof line, "%-10s %14s %14s %12s %8s  %s\n", "file", "old size", "new size", "patch size",
                "time s", "proof");
  std::string text = line;
  for (const Row& r : rows) {
    std::snprintf(line, sizeof line, "%-10s %14s %14s %12s %8.2f  %s\n", r.file.c_str(), SizeText(r.old_size).c_str(),
                  SizeText(r.new_size).c_str(), SizeText(r.patch_size).c_str(), r.seconds,
                  r.unchanged ? "unchanged: not patched" : "patched a copy: the new file");
    text += line;
  }
  return text;
}

// Makes and proves the update in `staging`; nothing under OUTPUT's final names yet.
std::optional<Failure> MakeUpdate(const std::vector<std::string>& released, const std::vector<std::string>& fresh,
                                  const std::string& notes, const std::vector<std::string>& downloads,
                                  const std::string& staging, unsigned threads, bool quiet, std::vector<Row>& rows) {
  Update update(threads, quiet);
  // Lies inside `staging`, so when a run fails, removing `staging` takes the trial copies with it.
  const std::string scratch = Join(staging, ".proof");
  std::error_code error;
  fs::create_directory(PathOf(scratch), error);
  if (error) return Failure{"cannot make the folder " + Quoted(scratch) + ": " + error.message()};
  // Each patched copy is compared with the new file beside the next file's work.
  std::optional<Failure> compared[std::size(kPatched)];
  // The comparer's task writes this and `compared` by reference. They are declared before the
  // worker so that they are destroyed after it on an early return, and they are read only after
  // its Wait.
  double comparing_seconds[std::size(kPatched)] = {};
  platform::Worker comparer;
  for (std::size_t i = 0; i < std::size(kPatched); ++i) {
    Row row;
    row.file = kPatched[i].game_file;
    const Clock::time_point start = Clock::now();
    const std::string patch = Join(staging, kPatched[i].patch);
    // The copy to try the patch on is made beside the patch.
    const std::string copy = Join(scratch, row.file);
    // Written by the copier's task, so it is declared before `copier` and read only after Wait.
    std::optional<Failure> not_copied;
    platform::Worker copier;
    copier.Start([&] { not_copied = CopyFile(released[i], copy); });
    std::optional<Failure> failed = update.MakePatch(released[i], fresh[i], patch, row);
    // Needed even when MakePatch failed, because the task refers to locals of this pass; on
    // success Prove needs the copy complete.
    copier.Wait();
    // When both went wrong, the patch's failure is the one told.
    if (!failed) failed = not_copied;
    if (!failed && !row.unchanged) failed = update.Prove(copy, patch, row);
    if (failed) return failed;
    row.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    rows.push_back(row);
    if (row.unchanged) {
      // Only the trial copy goes. The patch stays in `staging` and is published with the rest.
      fs::remove(PathOf(copy), error);
      continue;
    }
    // `i` and `copy` are captured by value because the loop moves on while the comparison runs. A
    // mismatch is only noted in compared[i] and returned after the loop.
    comparer.Start([&, i, copy] {
      const Clock::time_point from = Clock::now();
      compared[i] = Compare(copy, fresh[i], kPatched[i].game_file);
      std::error_code ignored;
      fs::remove(PathOf(copy), ignored);
      comparing_seconds[i] = std::chrono::duration<double>(Clock::now() - from).count();
    });
  }
  comparer.Wait();
  for (std::size_t i = 0; i < std::size(kPatched); ++i) {
    if (compared[i]) return compared[i];
    // rows[i] exists for each i, since a pass of the loop either adds its row or returns. An
    // unchanged file adds 0 here.
    rows[i].seconds += comparing_seconds[i];
  }
  // .proof must be gone before Publish, which moves whatever it finds in `staging` into OUTPUT.
  fs::remove_all(PathOf(scratch), error);
  if (auto failed = CopyFile(fresh[3], Join(staging, kNewGlossary))) return failed;
  if (auto failed = CopyFile(notes, Join(staging, kNotes))) return failed;
  for (const std::string& download : downloads) {
    // If the folder cannot be opened the loop has no passes and `error` stays set for the check
    // after it.
    for (const auto& entry : fs::directory_iterator(PathOf(download), error)) {
      const fs::path to = PathOf(staging) / entry.path().filename();
      // Refuses a clash with a patch, the glossary, the notes or an entry of an earlier download.
      // symlink_status looks at the link itself, so a link that leads nowhere counts as taken too.
      if (fs::exists(fs::symlink_status(to))) {
        return Failure{Quoted(TextOf(entry.path())) + " has the name of a file already in the update"};
      }
      // Folders are copied with their contents, and symbolic links as links, not as what they
      // point to.
      fs::copy(entry.path(), to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
      if (error) return Failure{"cannot copy " + Quoted(TextOf(entry.path())) + ": " + error.message()};
    }
    if (error) return Failure{"cannot read the folder " + Quoted(download) + ": " + error.message()};
  }
  return std::nullopt;
}

// Gives every entry of `staging` its name in `output`, then removes
// `staging`. On a failure the entries moved so far are removed again.
std::optional<Failure> Publish(const std::string& staging, const std::string& output) {
  std::error_code error;
  std::vector<fs::path> moved;
  std::optional<Failure> failed;
  for (const auto& entry : fs::directory_iterator(PathOf(staging), error)) {
    const fs::path to = PathOf(output) / entry.path().filename();
    // `staging` lies inside `output`, so this renames without copying data. The names appear one
    // after another, which is why `moved` records what a failure must take back.
    fs::rename(entry.path(), to, error);
    if (error) {
      failed =
          Failure{"cannot move " + Quoted(TextOf(entry.path())) + " into " + Quoted(output) + ": " + error.message()};
      break;
    }
    moved.push_back(to);
  }
  // A successful rename clears `error`, so here it can only come from opening the folder.
  if (!failed && error) failed = Failure{"cannot read the folder " + Quoted(staging) + ": " + error.message()};
  if (failed) {
    for (const fs::path& path : moved) fs::remove_all(path, error);
    return failed;
  }
  // remove deletes a folder only when it is empty, so an entry left behind would not be lost here.
  fs::remove(PathOf(staging), error);
  return std::nullopt;
}

int Fail(const std::string& message) {
  tools::Print(stderr, "bdfupdate: " + message + "\n");
  return kFailure;
}

int Usage(const std::string& message) {
  tools::Print(stderr, (message.empty() ? std::string() : "bdfupdate: " + message + "\n") + kUsageText);
  return kUsage;
}

// Needs at least four operands, which main checks. The installations, notes and downloads are
// checked before OUTPUT is created or written to, so a wrong name among them leaves the disk as it
// was.
int Run(const std::vector<std::string>& operands, unsigned threads, bool quiet) {
  const std::string& released_folder = operands[0];
  const std::string& new_folder = operands[1];
  const std::string notes = platform::ResolvePath(operands[2]);
  const std::string& output = operands[3];
  const std::vector<std::string> downloads(operands.begin() + 4, operands.end());

  std::vector<std::string> released, fresh;
  if (auto failed = CheckInstallation(released_folder, released)) return Fail(failed->message);
  if (auto failed = CheckInstallation(new_folder, fresh)) return Fail(failed->message);
  if (!platform::IsPlainFile(notes)) return Fail("the release notes " + Quoted(operands[2]) + " are no file");
  for (const std::string& download : downloads) {
    if (!platform::IsFolder(download)) return Fail("the download " + Quoted(download) + " is no folder");
  }
  std::error_code error;
  bool made_output = false;
  if (platform::IsFolder(output)) {
    // An error while looking counts as not empty, so a folder that cannot be read is refused.
    if (!fs::is_empty(PathOf(output), error) || error) {
      return Fail("the output folder " + Quoted(output) + " is not empty");
    }
  } else if (fs::exists(fs::symlink_status(PathOf(output)))) {
    // The test above does not follow links, so a link that leads nowhere ends here instead of
    // being taken for a missing folder.
    return Fail(Quoted(output) + " is a file, not a folder");
  } else {
    // Makes one level only: the parent folder must exist.
    if (!fs::create_directory(PathOf(output), error)) {
      return Fail("cannot make the output folder " + Quoted(output) + ": " + error.message());
    }
    made_output = true;
  }
  const std::string staging = StagingName(output);
  // create_directory also returns false when the name is already taken, so a folder that was there
  // before is not reused.
  if (!fs::create_directory(PathOf(staging), error)) {
    return Fail("cannot make a folder in " + Quoted(output) + ": " + error.message());
  }
  std::vector<Row> rows;
  std::optional<Failure> failed = MakeUpdate(released, fresh, notes, downloads, staging, threads, quiet, rows);
  if (!failed) failed = Publish(staging, output);
  if (failed) {
    // `staging` goes first because remove takes only an empty folder. An OUTPUT that existed
    // before the run is kept.
    fs::remove_all(PathOf(staging), error);
    if (made_output) fs::remove(PathOf(output), error);
    return Fail(failed->message);
  }
  if (!quiet) tools::Print(stdout, Table(rows));
  return kSuccess;
}

}  // namespace

int main(int argc, char** argv) {
  const tools::ToolStart start = tools::StartTool(argc, argv, "bdfupdate", kUsageText, kHelpText,
                                                  {.quiet = true, .timings = false, .threads = true});
  if (start.exit_status) return *start.exit_status;
  const tools::CommandLine& line = start.line;
  if (!line.error.empty()) return Usage(line.error);
  if (line.operands.size() < 4) return Usage("missing arguments");
  for (const std::string& operand : line.operands) {
    if (operand.empty()) return Usage("empty name");
  }
  // Here 0 can only mean that --threads was not given, since the parser turns an explicit 0 into
  // an error.
  return Run(line.operands, line.threads != 0 ? line.threads : platform::WorkerPool::AllCores(), line.quiet);
}
