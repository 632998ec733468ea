// bdfdiff OLD NEW PATCH: makes the "bdf1" patch that turns OLD into NEW.
// The patch is checked by decoding it against OLD before it takes its name;
// a failed run leaves no PATCH behind and an existing one untouched.
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <cerrno>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "bdfdiff/file_io.h"
#include "bdfdiff/make_patch.h"
#ifdef _WIN32
#include "platform/win32/text.h"
#endif

namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kUsage = 2;

// The patcher loads a patch whole and counts its size in a signed 32-bit number.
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

#ifndef _WIN32
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
#endif

int Run(const std::string& old_path, const std::string& new_path, const std::string& patch_path) {
  std::string error;
  auto old_file = bdfdiff::OpenInput(old_path, error);
  if (!old_file) return Fail(error);
  auto new_file = bdfdiff::OpenInput(new_path, error);
  if (!new_file) return Fail(error);

#ifdef _WIN32
  // Windows has no inode numbers; the open OLD and NEW keep their names, so
  // the names are compared. A PATCH that cannot be written shows at Commit.
  if (platform::win32::SameExistingFile(patch_path, old_path)) return Usage("PATCH is the same file as OLD");
  if (platform::win32::SameExistingFile(patch_path, new_path)) return Usage("PATCH is the same file as NEW");
  const DWORD patch_attributes = GetFileAttributesW(platform::win32::Widen(patch_path).c_str());
  if (patch_attributes != INVALID_FILE_ATTRIBUTES && (patch_attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return Fail("'" + patch_path + "' is a folder, not a file");
  }
#else
  struct stat patch_info {};
  if (::stat(patch_path.c_str(), &patch_info) == 0) {
    if (SameFile(patch_info, old_file->info)) return Usage("PATCH is the same file as OLD");
    if (SameFile(patch_info, new_file->info)) return Usage("PATCH is the same file as NEW");
    if (S_ISDIR(patch_info.st_mode)) return Fail("'" + patch_path + "' is a folder, not a file");
  } else if (errno != ENOENT) {
    return Fail("cannot write '" + patch_path + "': " + bdfdiff::ErrorText(errno));
  }
#endif

  const auto old_size = static_cast<std::uint64_t>(old_file->info.st_size);

  bdfdiff::TempFile temp;
  if (!temp.Create(patch_path, error)) return Fail(error);
  {
    bdfdiff::FileSource old_source(old_file->fd.get()), new_source(new_file->fd.get());
    bdfdiff::FileSink sink(temp.fd());
    switch (bdfdiff::MakePatch(old_size, old_source, new_source, sink)) {
      case bdfdiff::MakeStatus::Ok:
        break;
      case bdfdiff::MakeStatus::OldReadFailed:
        return Fail("cannot read '" + old_path + "' (did it change while being read?)");
      case bdfdiff::MakeStatus::NewReadFailed:
        return Fail("cannot read '" + new_path + "'");
      case bdfdiff::MakeStatus::WriteFailed:
        return Fail("cannot write '" + patch_path + "': " + bdfdiff::ErrorText(errno));
    }
  }

  struct stat temp_info {};
  if (::fstat(temp.fd(), &temp_info) != 0) {
    return Fail("cannot read back the patch: " + bdfdiff::ErrorText(errno));
  }
  const auto patch_size = static_cast<std::uint64_t>(temp_info.st_size);
  if (patch_size > kMaxPatchSize) {
    return Fail("the patch would be 2 GiB or larger, more than the patcher can load");
  }

  // Decode the patch as written against OLD and compare with NEW.
  bdfdiff::MappedFile patch;
  if (!patch.Map(temp.fd(), static_cast<std::size_t>(patch_size))) {
    return Fail("cannot read back the patch: " + bdfdiff::ErrorText(errno));
  }
  if (::lseek(old_file->fd.get(), 0, SEEK_SET) != 0 || ::lseek(new_file->fd.get(), 0, SEEK_SET) != 0) {
    return Fail("cannot read the files again to check the patch: " + bdfdiff::ErrorText(errno));
  }
  bdfdiff::FileSource old_again(old_file->fd.get()), new_again(new_file->fd.get());
  switch (bdfdiff::CheckPatch(patch.bytes(), old_size, old_again, new_again)) {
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

  if (!temp.Commit(error)) return Fail(error);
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
