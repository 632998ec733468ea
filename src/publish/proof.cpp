/*
 * Tries a patch on a scratch copy of the released file and then checks the result against the new
 * file. ApplyToCopy changes the copy in place and must come first; CompareWithNew only reads the
 * two files, so a caller can run it beside other work. Both return nothing on success and
 * otherwise a Failure with the text to show.
 */
#include "publish/proof.h"

#include <algorithm>
#include <vector>

#include "apply/apply_patch.h"
#include "platform/files.h"

namespace publish {

namespace {

// True when the two files hold the same bytes; nothing when either cannot be read.
std::optional<bool> SameBytes(const std::string& a, const std::string& b) {
  platform::File fa = platform::OpenPlainFileForReading(a), fb = platform::OpenPlainFileForReading(b);
  if (!fa.IsOpen() || !fb.IsOpen()) return std::nullopt;
  if (fa.Size() != fb.Size()) return false;
  std::vector<std::uint8_t> x(1 << 20), y(1 << 20);
  for (;;) {
    const auto nx = fa.Read(x), ny = fb.Read(y);
    if (!nx || !ny) return std::nullopt;
    if (*nx != *ny || !std::equal(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(*nx), y.begin())) return false;
    // A read shorter than the 1 MiB buffer is taken as the end. A file of exactly 1 MiB needs a
    // second round, in which both reads give 0 bytes.
    if (*nx < x.size()) return true;
  }
}

}  // namespace

std::optional<Failure> ApplyToCopy(const std::string& copy, const std::string& patch, const std::string& file,
                                   std::uint64_t old_size, Progress& progress) {
  progress.Begin(file + ": proving", old_size);
  const auto step = [&](std::uint64_t done, std::uint64_t total) {
    // Scales the patcher's count to bytes of the old file: with old_size 1000, 30 of 120 shows as
    // 250. The product is taken in double, so it cannot wrap around 64 bits.
    if (total > 0) progress.Update(static_cast<std::uint64_t>(static_cast<double>(old_size) * done / total));
  };
  const apply::ApplyOutcome outcome = apply::ApplyPatchFile(patch, copy, {.progress = step});
  progress.End();
  if (outcome.status != apply::ApplyStatus::Patched) {
    return Failure{"the patch of " + file + " did not apply to a copy of the released file" +
                   (outcome.system_error != 0 ? ": " + platform::ErrorText(outcome.system_error) : "")};
  }
  return std::nullopt;
}

std::optional<Failure> CompareWithNew(const std::string& copy, const std::string& new_path, const std::string& file) {
  const auto same = SameBytes(copy, new_path);
  if (!same) return Failure{"cannot read " + Quoted(copy) + " or " + Quoted(new_path) + " to compare them"};
  if (!*same) return Failure{"the patch of " + file + " does not give the new file"};
  return std::nullopt;
}

}  // namespace publish
