/*
 * Runs the patch encoder from one open file to another, with its output going to the temporary
 * file of a replacement. A small sink passes the encoder's writes to that file and counts them,
 * which lets each progress call also tell where the block just written ends. Encoder failures and
 * an oversized result come back as one line of text. Nothing here puts the patch in place; that is
 * left to the caller.
 */
#include "publish/make_patch_file.h"

#include <functional>
#include <utility>

#include "patch/encode.h"
#include "platform/file_bytes.h"
#include "publish/failure.h"
#include "publish/pool_tasks.h"

namespace publish {

namespace {

// The patch as it is written, with its header written again at the end.
class PatchFile final : public patch::PatchSink {
 public:
  explicit PatchFile(platform::File& file) : file_(file) {}
  bool Write(patch::Bytes bytes) override {
    written_ += bytes.size();
    return file_.Write(bytes) == bytes.size();
  }
  // Overwrites bytes at the start that were already counted, so the count stays as it is.
  bool RewriteHeader(patch::Bytes header) override { return file_.WriteAt(0, header); }
  std::uint64_t written() const { return written_; }

 private:
  platform::File& file_;
  std::uint64_t written_ = 0;
};

// A patch not made, and why.
MadePatch NotMade(std::string error) { return {.size = 0, .error = std::move(error)}; }

}  // namespace

MadePatch MakePatchFile(NamedFile old_file, std::uint64_t old_size, NamedFile new_file, platform::Replacement& patch,
                        const std::string& patch_path, platform::WorkerPool& pool,
                        const std::function<void(std::uint64_t done)>& progress,
                        const std::function<void(const patch::PatchBlock&)>& written) {
  platform::FileBytes old_source(old_file.file), new_source(new_file.file);
  PatchFile sink(patch.Output());
  patch::MakeOptions options = TasksOn(pool);
  // Told once after each block is written.
  options.progress = [&](std::uint64_t done) {
    // Called before the progress callback, pairing the patch bytes written so far with the new
    // file's bytes they cover.
    if (written) written({.patch_end = sink.written(), .new_end = done});
    if (progress) progress(done);
  };
  switch (patch::MakePatch(old_size, old_source, new_source, sink, options)) {
    case patch::MakeStatus::Ok: break;
    case patch::MakeStatus::OldReadFailed:
      return NotMade("cannot read " + Quoted(old_file.path) + " (did it change while being read?)");
    case patch::MakeStatus::NewReadFailed: return NotMade("cannot read " + Quoted(new_file.path));
    case patch::MakeStatus::WriteFailed:
      return NotMade("cannot write " + Quoted(patch_path) + ": " + platform::ErrorText(patch.Error()));
  }
  const auto size = patch.Output().Size();
  if (!size) return NotMade("cannot read back " + Quoted(patch_path) + ": " + platform::ErrorText(patch.Error()));
  // Checked on the finished file: 2147483647 bytes still pass, 2147483648 are refused.
  if (*size > kMaxPatchSize) {
    return NotMade("the patch " + Quoted(patch_path) + " would be 2 GiB or larger, more than other decoders can load");
  }
  return {.size = *size, .error = {}};
}

}  // namespace publish
