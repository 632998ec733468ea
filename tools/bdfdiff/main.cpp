// bdfdiff OLD NEW PATCH: makes the "bdf1" patch that turns OLD into NEW.
// The patch is checked by decoding it against OLD before it takes its name;
// a failed run leaves no PATCH behind and an existing one untouched.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "apply/file_bytes.h"
#include "bdfdiff/make_patch.h"
#include "patch/patch_cursor.h"
#include "platform/files.h"
#ifdef _WIN32
#include "platform/win32/text.h"
#endif

namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kUsage = 2;

// The patcher streams a patch, but other decoders load one whole and count
// its size in a signed 32-bit number.
constexpr std::uint64_t kMaxPatchSize = 0x7FFFFFFF;

int Fail(const std::string& message) {
  std::cerr << "bdfdiff: " << message << "\n";
  return kFailure;
}

int Usage(const std::string& message) {
  if (!message.empty()) std::cerr << "bdfdiff: " << message << "\n";
  std::cerr << "usage: bdfdiff OLD NEW PATCH\n"
               "  Writes to PATCH a bdf1 patch that turns the file OLD into the file NEW.\n";
  return kUsage;
}

// Why an input could not be opened, from the code the file layer gave.
std::string WhyNotOpened(const std::string& path, int system_error) {
  if (platform::IsFolderError(system_error)) return "'" + path + "' is a folder, not a file";
  if (platform::IsNotPlainFileError(system_error)) return "'" + path + "' is not a plain file";
  return "cannot open '" + path + "': " + platform::ErrorText(system_error);
}

// The patch as it is written, with its header written again at the end.
class PatchFile final : public bdfdiff::PatchSink {
 public:
  explicit PatchFile(platform::File& file) : file_(file) {}
  bool Write(bdf1::Bytes bytes) override { return file_.Write(bytes) == bytes.size(); }
  bool RewriteHeader(bdf1::Bytes header) override { return file_.WriteAt(0, header); }

 private:
  platform::File& file_;
};

// A name beside `final_path` that no other run uses.
std::string TemporaryName(const std::string& final_path) {
  std::random_device random;
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(random()));
  return final_path + suffix;
}

int Run(const std::string& old_path, const std::string& new_path, const std::string& patch_path) {
  platform::File old_file = platform::OpenPlainFileForReading(old_path);
  if (!old_file.IsOpen()) return Fail(WhyNotOpened(old_path, old_file.Error()));
  platform::File new_file = platform::OpenPlainFileForReading(new_path);
  if (!new_file.IsOpen()) return Fail(WhyNotOpened(new_path, new_file.Error()));
  if (platform::SameExistingFile(patch_path, old_path)) return Usage("PATCH is the same file as OLD");
  if (platform::SameExistingFile(patch_path, new_path)) return Usage("PATCH is the same file as NEW");
  if (platform::IsFolder(patch_path)) return Fail("'" + patch_path + "' is a folder, not a file");
  const auto old_size = old_file.Size();
  if (!old_size) return Fail("cannot read '" + old_path + "': " + platform::ErrorText(old_file.Error()));

  // Written beside PATCH and renamed over it only once checked, so a failed
  // run leaves no PATCH behind and an existing one untouched.
  platform::Replacement patch = platform::Replacement::Begin(TemporaryName(patch_path), patch_path);
  if (!patch.IsOpen()) {
    return Fail("cannot create a file beside '" + patch_path + "': " + platform::ErrorText(patch.Error()));
  }
  {
    FileBytes old_source(old_file), new_source(new_file);
    PatchFile sink(patch.Output());
    switch (bdfdiff::MakePatch(*old_size, old_source, new_source, sink)) {
      case bdfdiff::MakeStatus::Ok:
        break;
      case bdfdiff::MakeStatus::OldReadFailed:
        return Fail("cannot read '" + old_path + "' (did it change while being read?)");
      case bdfdiff::MakeStatus::NewReadFailed:
        return Fail("cannot read '" + new_path + "'");
      case bdfdiff::MakeStatus::WriteFailed:
        return Fail("cannot write '" + patch_path + "': " + platform::ErrorText(patch.Error()));
    }
  }
  const auto patch_size = patch.Output().Size();
  if (!patch_size) return Fail("cannot read back the patch: " + platform::ErrorText(patch.Output().Error()));
  if (*patch_size > kMaxPatchSize) {
    return Fail("the patch would be 2 GiB or larger, more than other decoders can load");
  }
  if (!patch.Finish()) return Fail("cannot write '" + patch_path + "': " + platform::ErrorText(patch.Error()));

  // Decode the patch as written against OLD and compare with NEW.
  platform::File written = platform::OpenPlainFileForReading(patch.TempPath());
  if (!written.IsOpen()) return Fail("cannot read back the patch: " + platform::ErrorText(written.Error()));
  if (!old_file.Seek(0) || !new_file.Seek(0)) {
    return Fail("cannot read the files again to check the patch");
  }
  std::vector<std::uint8_t> window(1024 * 1024);
  FileBytes patch_bytes(written), old_again(old_file), new_again(new_file);
  bdf1::PatchCursor cursor(patch_bytes, *patch_size, window);
  switch (bdfdiff::CheckPatch(cursor, *old_size, old_again, new_again)) {
    case bdfdiff::CheckStatus::Ok:
      break;
    case bdfdiff::CheckStatus::ReadFailed:
      return Fail("cannot read the files again to check the patch");
    case bdfdiff::CheckStatus::WrongHeader:
    case bdfdiff::CheckStatus::Damaged:
    case bdfdiff::CheckStatus::Differs:
      return Fail("the patch does not rebuild '" + new_path +
                  "' from '" + old_path + "' (did a file change while being read?); nothing written");
  }
  written.Close();

  if (!patch.Install()) return Fail("cannot write '" + patch_path + "': " + platform::ErrorText(patch.Error()));
  return kSuccess;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // The C runtime's argv is in the ANSI code page; the wide command line is whole.
  (void)argc, (void)argv;
  const std::vector<std::string> args = platform::win32::CommandLineArguments();
#else
  const std::vector<std::string> args(argv, argv + argc);
#endif
  if (args.size() != 4) return Usage(args.size() < 4 ? "missing arguments" : "too many arguments");
  for (std::size_t i = 1; i < 4; ++i) {
    if (args[i].empty()) return Usage("empty file name");
  }
  return Run(args[1], args[2], args[3]);
}
