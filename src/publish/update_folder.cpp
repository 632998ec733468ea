/*
 * Builds an update in a staging folder inside the output folder and moves it to its final names
 * once every part is made. MakeUpdateFolder checks the request, then calls MakeUpdate, which makes
 * and proves the patches before it adds the whole-file copies, the release notes and the
 * downloads; Publish then renames the finished entries. Each step hands back an optional Failure,
 * and the first one set ends the run.
 */
#include "publish/update_folder.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <random>
#include <system_error>

#include "game/update.h"
#include "platform/files.h"
#include "platform/resolve_path.h"
#include "platform/worker.h"
#include "platform/worker_pool.h"
#include "publish/copy_file.h"
#include "publish/paths.h"
#include "publish/proof.h"

namespace publish {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A hidden folder in `output` for everything until it takes its name.
std::string StagingName(const std::string& output) {
  std::random_device random;
  char name[32];
  // Pads to eight hex digits: 0x2a gives ".bdfupdate-0000002a", 19 characters, which fit the
  // buffer with their closing null.
  std::snprintf(name, sizeof name, ".bdfupdate-%08x", static_cast<unsigned>(random()));
  return Join(output, name);
}

// What each download folder holds, copied into `staging` as it is.
std::optional<Failure> CopyDownloads(const std::vector<std::string>& downloads, const std::string& staging) {
  std::error_code error;
  for (const std::string& download : downloads) {
    // When the folder cannot be opened, the iterator starts at its end: the body is skipped and
    // the check after the loop reports the error.
    for (const auto& entry : fs::directory_iterator(PathOf(download), error)) {
      const fs::path to = PathOf(staging) / entry.path().filename();
      // symlink_status looks at the entry itself, so even a link that leads nowhere counts as a
      // name already taken.
      if (fs::exists(fs::symlink_status(to))) {
        return Failure{Quoted(TextOf(entry.path())) + " has the name of a file already in the update"};
      }
      fs::copy(entry.path(), to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
      if (error) return Failure{"cannot copy " + Quoted(TextOf(entry.path())) + ": " + error.message()};
    }
    if (error) return Failure{"cannot read the folder " + Quoted(download) + ": " + error.message()};
  }
  return std::nullopt;
}

// Makes and proves the patch of every patched row; each patched copy is
// compared with the new file beside the next file's work.
std::optional<Failure> MakeAndProvePatches(const Installation& released, const Installation& fresh,
                                           const std::string& staging, unsigned threads, Progress& progress,
                                           std::vector<FileReport>& files) {
  platform::WorkerPool pool(threads);
  // Lies inside staging, so whoever removes staging after a failure removes the copies in it too.
  const std::string scratch = Join(staging, ".proof");
  std::error_code error;
  fs::create_directory(PathOf(scratch), error);
  if (error) return Failure{"cannot make the folder " + Quoted(scratch) + ": " + error.message()};
  struct Comparison {
    std::size_t report;  // in `files`
    std::optional<Failure> failure;
    double seconds = 0;
  };
  std::vector<std::size_t> patched;
  for (const std::size_t row : RowsInUpdateOrder()) {
    if (game::kUpdateFiles[row].supply == game::Supply::Patch) patched.push_back(row);
  }
  // Sized up front: the comparer writes into its element while the next file is made.
  std::vector<Comparison> compared(patched.size());
  // How many elements of `compared` are in use; unchanged files take none, so it can stay below
  // patched.size().
  std::size_t comparisons = 0;
  // Declared after `compared`, so on an early return it is destroyed first, while the elements its
  // task writes to still exist.
  platform::Worker comparer;
  for (const std::size_t row : patched) {
    const game::UpdateFile& update_file = game::kUpdateFiles[row];
    FileReport report;
    report.file = update_file.game_file;
    const Clock::time_point start = Clock::now();
    const std::string patch = Join(staging, std::string(update_file.supplied_file));
    // The copy to try the patch on is made beside the patch.
    const std::string copy = Join(scratch, report.file);
    std::optional<Failure> not_copied;
    platform::Worker copier;
    // A copy to try a patch on need not outlive a crash.
    copier.Start([&] { not_copied = CopyFile(released.FileOf(row), copy, {.flushed = false}); });
    std::optional<Failure> failed =
        MakeUpdatePatch(released.FileOf(row), fresh.FileOf(row), patch, pool, progress, report);
    copier.Wait();
    // When both the patch and the copy failed, the patch's failure is the one reported.
    if (!failed) failed = not_copied;
    if (!failed && !report.unchanged) failed = ApplyToCopy(copy, patch, report.file, report.old_size, progress);
    if (failed) return failed;
    // Covers copying, making and applying; the time of the comparison is added after the loop,
    // once it is known.
    report.seconds = SecondsSince(start);
    files.push_back(report);
    // With equal versions there is nothing to prove, so the copy goes at once and no comparison is
    // started.
    if (report.unchanged) {
      fs::remove(PathOf(copy), error);
      continue;
    }
    Comparison& comparison = compared[comparisons++];
    // An index, not a pointer: files.push_back in a later round may move the reports to new
    // memory.
    comparison.report = files.size() - 1;
    // The strings are captured by value because this iteration's locals are gone while the task
    // may still run. `comparison` can be a reference because `compared` never changes its size.
    comparer.Start([&comparison, copy, new_path = fresh.FileOf(row), file = report.file] {
      const Clock::time_point from = Clock::now();
      comparison.failure = CompareWithNew(copy, new_path, file);
      // The task has its own error_code, since the loop's thread may be using `error` at the same
      // moment.
      std::error_code ignored;
      fs::remove(PathOf(copy), ignored);
      comparison.seconds = SecondsSince(from);
    });
  }
  // The failures and times may be read only after this wait. A mismatch therefore surfaces here,
  // after the loop has been through every patched row.
  comparer.Wait();
  for (std::size_t i = 0; i < comparisons; ++i) {
    if (compared[i].failure) return compared[i].failure;
    files[compared[i].report].seconds += compared[i].seconds;
  }
  // Publish moves every entry it finds in staging, so the scratch folder must not stay there.
  fs::remove_all(PathOf(scratch), error);
  return std::nullopt;
}

}  // namespace

std::optional<Failure> MakeUpdate(const Installation& released, const Installation& fresh, const std::string& notes,
                                  const std::vector<std::string>& downloads, const std::string& staging,
                                  unsigned threads, Progress& progress, std::vector<FileReport>& files) {
  if (auto failed = MakeAndProvePatches(released, fresh, staging, threads, progress, files)) return failed;
  for (const std::size_t row : RowsInUpdateOrder()) {
    const game::UpdateFile& update_file = game::kUpdateFiles[row];
    if (update_file.supply != game::Supply::Copy) continue;
    if (auto failed = CopyFile(fresh.FileOf(row), Join(staging, std::string(update_file.supplied_file)))) {
      return failed;
    }
  }
  if (auto failed = CopyFile(notes, Join(staging, std::string(game::kReleaseNotes)))) return failed;
  // Comes last so that its check for taken names sees the patches, the copies and the notes
  // already in staging.
  return CopyDownloads(downloads, staging);
}

std::optional<Failure> Publish(const std::string& staging, const std::string& output) {
  std::error_code error;
  std::vector<fs::path> moved;
  std::optional<Failure> failed;
  for (const auto& entry : fs::directory_iterator(PathOf(staging), error)) {
    const fs::path to = PathOf(output) / entry.path().filename();
    fs::rename(entry.path(), to, error);
    if (error) {
      failed =
          Failure{"cannot move " + Quoted(TextOf(entry.path())) + " into " + Quoted(output) + ": " + error.message()};
      break;
    }
    moved.push_back(to);
  }
  // A successful rename clears `error`, so without a failed move it is set here only when the
  // folder could not be opened.
  if (!failed && error) failed = Failure{"cannot read the folder " + Quoted(staging) + ": " + error.message()};
  if (failed) {
    // Deletes the moved entries instead of moving them back, so after a failure staging is
    // incomplete and cannot be published again.
    for (const fs::path& path : moved) fs::remove_all(path, error);
    return failed;
  }
  fs::remove(PathOf(staging), error);
  return std::nullopt;
}

UpdateOutcome MakeUpdateFolder(const UpdateRequest& request, Progress& progress) {
  UpdateOutcome outcome;
  // Empties the list of files as well, so an outcome with a failure carries no reports of patches
  // made before it.
  const auto fail = [&outcome](Failure failure) {
    outcome.files.clear();
    outcome.failure = std::move(failure);
    return outcome;
  };
  Installation released, fresh;
  if (auto failed = CheckInstallation(request.released, released)) return fail(*failed);
  if (auto failed = CheckInstallation(request.fresh, fresh)) return fail(*failed);
  const std::string notes = platform::ResolvePath(request.notes);
  if (!platform::IsPlainFile(notes)) return fail({"the release notes " + Quoted(request.notes) + " are no file"});
  for (const std::string& download : request.downloads) {
    if (!platform::IsFolder(download)) return fail({"the download " + Quoted(download) + " is no folder"});
  }
  const std::string& output = request.output;
  std::error_code error;
  bool made_output = false;
  if (platform::IsFolder(output)) {
    // An error while looking counts as not empty, so a folder that cannot be read is refused.
    if (!fs::is_empty(PathOf(output), error) || error) {
      return fail({"the output folder " + Quoted(output) + " is not empty"});
    }
  } else if (fs::exists(fs::symlink_status(PathOf(output)))) {
    return fail({Quoted(output) + " is a file, not a folder"});
  } else {
    // Makes a single level: the parent of the output folder must exist already.
    if (!fs::create_directory(PathOf(output), error)) {
      return fail({"cannot make the output folder " + Quoted(output) + ": " + error.message()});
    }
    made_output = true;
  }
  const std::string staging = StagingName(output);
  if (!fs::create_directory(PathOf(staging), error)) {
    return fail({"cannot make a folder in " + Quoted(output) + ": " + error.message()});
  }
  std::optional<Failure> failed =
      MakeUpdate(released, fresh, notes, request.downloads, staging, request.threads, progress, outcome.files);
  if (!failed) failed = Publish(staging, output);
  if (failed) {
    // Staging has to go first, because fs::remove takes only an empty folder. An output folder
    // that was there before the run is kept.
    fs::remove_all(PathOf(staging), error);
    if (made_output) fs::remove(PathOf(output), error);
    return fail(*failed);
  }
  return outcome;
}

}  // namespace publish
