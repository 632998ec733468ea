// bdfdiff [-q] [--] OLD NEW PATCH: makes the "bdf1" patch that turns OLD
// into NEW. The patch is checked by decoding it against OLD before it takes
// its name; a failed run leaves no PATCH behind and an existing one untouched.
// A run that succeeds says what it made on standard error, unless -q.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bdfdiff/file_io.h"
#include "bdfdiff/make_patch.h"
#include "cli/cli.h"
#include "patch/memory_io.h"
#ifdef _WIN32
#include "platform/win32/text.h"
#endif

namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kUsage = 2;

// The patcher loads a patch whole and counts its size in a signed 32-bit number.
constexpr std::uint64_t kMaxPatchSize = 0x7FFFFFFF;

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

int Usage(const std::string& message) {
  tools::Print(stderr, (message.empty() ? std::string() : "bdfdiff: " + message + "\n") + kUsageText);
  return kUsage;
}

// Counts a patch's records by decoding it against zeros: one write per record.
class RecordCounter final : public bdf1::BlockOutput {
 public:
  std::size_t Write(bdf1::Bytes bytes) override {
    ++records;
    return bytes.size();
  }
  std::size_t records = 0;
};

// The line a successful run ends with: what was made, from what, how fast.
void PrintSummary(const std::string& old_path, std::uint64_t old_size, const std::string& new_path,
                  std::uint64_t new_size, const std::string& patch_path, bdf1::Bytes patch, Clock::time_point start) {
  RecordCounter counter;
  bdf1::MemoryChunkSource zeros({});
  std::vector<std::uint8_t> chunk(bdf1::kBlockSize);
  bdf1::DecodeBody(patch, zeros, counter, std::span<std::uint8_t, bdf1::kBlockSize>(chunk.data(), chunk.size()));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  char time[32];
  std::snprintf(time, sizeof time, "%.2f s", seconds);
  tools::Print(stderr, "bdfdiff: made '" + patch_path + "' (" + std::to_string(patch.size()) + " bytes, " +
                           std::to_string(counter.records) + " records) turning '" + old_path + "' (" +
                           std::to_string(old_size) + " bytes) into '" + new_path + "' (" +
                           std::to_string(new_size) + " bytes) in " + time + "\n");
}

#ifndef _WIN32
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
#endif

int Run(const std::string& old_path, const std::string& new_path, const std::string& patch_path, bool quiet) {
  const Clock::time_point start = Clock::now();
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
  if (old_size > 0xFFFFFFFFu) {
    return Fail("'" + old_path + "' is 4 GiB or larger; a bdf1 patch holds the old size in 32 bits");
  }

  bdfdiff::TempFile temp;
  if (!temp.Create(patch_path, error)) return Fail(error);
  {
    bdfdiff::FileSource old_source(old_file->fd.get()), new_source(new_file->fd.get());
    bdfdiff::FileSink sink(temp.fd());
    switch (bdfdiff::MakePatch(old_size, old_source, new_source, sink)) {
      case bdfdiff::MakeStatus::Ok:
        break;
      case bdfdiff::MakeStatus::OldTooLarge:
        return Fail("'" + old_path + "' is too large");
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
  if (!quiet) {
    PrintSummary(old_path, old_size, new_path, static_cast<std::uint64_t>(new_file->info.st_size), patch_path,
                 patch.bytes(), start);
  }
  return kSuccess;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef SIGPIPE
  // Its messages may go to a reader that leaves early; the exit status must
  // still tell whether the patch was made.
  ::signal(SIGPIPE, SIG_IGN);
#endif
  const tools::CommandLine line = tools::ParseCommandLine(tools::Arguments(argc, argv), true);
  if (line.help) {
    tools::Print(stdout, std::string(kUsageText) + kHelpText);
    return kSuccess;
  }
  if (line.version) {
    tools::Print(stdout, tools::VersionLine("bdfdiff"));
    return kSuccess;
  }
  const std::vector<std::string>& files = line.operands;
  if (!line.error.empty()) return Usage(line.error);
  if (files.size() != 3) return Usage(files.size() < 3 ? "missing arguments" : "too many arguments");
  for (const std::string& file : files) {
    if (file.empty()) return Usage("empty file name");
  }
  return Run(files[0], files[1], files[2], line.quiet);
}
