/*
 * Makes the patch of one game file through MakePatchFile and reads its header back to learn
 * whether the two versions differ. The output is a Replacement, which must be finished and
 * installed before the patch is opened again under its final name. The report is filled in along
 * the way, so after a failure it may hold sizes only.
 */
#include "publish/update_patch.h"

#include "patch/bdf1.h"
#include "patch/version_record.h"
#include "platform/files.h"
#include "publish/make_patch_file.h"

namespace publish {

std::optional<Failure> MakeUpdatePatch(const std::string& old_path, const std::string& new_path,
                                       const std::string& patch, platform::WorkerPool& pool, Progress& progress,
                                       FileReport& report) {
  platform::File old_file = platform::OpenPlainFileForReading(old_path);
  platform::File new_file = platform::OpenPlainFileForReading(new_path);
  for (const auto* f : {&old_file, &new_file}) {
    if (!f->IsOpen()) {
      return Failure{"cannot open " + Quoted(f == &old_file ? old_path : new_path) + ": " +
                     platform::ErrorText(f->Error())};
    }
  }
  const auto old_size = old_file.Size(), new_size = new_file.Size();
  // If the old size is known, it was the new file that failed, and the message names that one.
  if (!old_size || !new_size) return Failure{"cannot read " + Quoted(old_size ? new_path : old_path)};
  report.old_size = *old_size;
  report.new_size = *new_size;
  platform::Replacement out = platform::Replacement::Begin(patch + platform::kTemporarySuffix, patch);
  if (!out.IsOpen()) return Failure{"cannot create " + Quoted(patch) + ": " + platform::ErrorText(out.Error())};
  progress.Begin(report.file + ": making", *new_size);
  const MadePatch made = MakePatchFile({old_file, old_path}, *old_size, {new_file, new_path}, out, patch, pool,
                                       [&progress](std::uint64_t done) { progress.Update(done); });
  // Ends the step before the error is looked at, so a failed making leaves no progress shown
  // either.
  progress.End();
  if (!made.error.empty()) return Failure{made.error};
  report.patch_size = made.size;
  if (!out.Finish() || !out.Install()) {
    return Failure{"cannot write " + Quoted(patch) + ": " + platform::ErrorText(out.Error())};
  }
  // Its version record tells whether the file changed at all.
  platform::File written = platform::OpenPlainFileForReading(patch);
  std::uint8_t header[patch::kHeaderSize];
  const auto got = written.Read(header);
  // A failed read and a short one both miss the header's size, and so end as a missing record.
  const auto record = got == sizeof header ? patch::ReadVersionRecord(header) : std::nullopt;
  if (!record) return Failure{"cannot read back " + Quoted(patch)};
  // Size and hash must both agree for the versions to count as one.
  report.unchanged = record->old_size == record->new_size && record->old_hash == record->new_hash;
  return std::nullopt;
}

}  // namespace publish
