// The file layer: game files are only ever replaced whole, and every call
// that takes a path finds it as Windows finds names (case-insensitively
// within their folder, see ResolvePath), so that every program and tool
// agrees on which file a name means. Each call finds its names once, when
// it opens or looks; reads and writes on an open File cost nothing more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace platform {

// The folder delimiter of native paths, appended to folder texts.
#ifdef _WIN32
inline constexpr char kPathDelimiter = '\\';
#else
inline constexpr char kPathDelimiter = '/';
#endif

// True when `path` names an existing file that is not a folder (nor a
// device or pipe).
bool IsPlainFile(const std::string& path);

// True when `path` names an existing folder.
bool IsFolder(const std::string& path);

// True when both names lead to one existing file.
bool SameExistingFile(const std::string& a, const std::string& b);

// What a caller does while the file layer waits: for another program to let
// go of a file (on Windows, where a virus scanner, an indexer or a launcher
// holds game files open for a moment), or for the new version to reach the
// disk. Every member may be empty.
struct WaitHooks {
  // Called every few milliseconds on the waiting thread, so that a window
  // keeps answering.
  std::function<void()> meanwhile;
  // Waiting for another program to let go of `path` begins.
  std::function<void(const std::string& path)> held;
  // The wait is over and `path` is still held: the operation fails.
  std::function<void(const std::string& path)> still_held;
};

// What a file's new version is named while it is written beside it.
inline constexpr char kTemporarySuffix[] = ".pth";

// How CopyFileReplacing went; each caller tells it in its own words.
struct CopyOutcome {
  enum class Status {
    Copied,
    SourceNotOpened,   // `from` cannot be opened (missing, a folder, ...)
    SourceUnreadable,  // a read of `from` failed
    NoRoom,            // the drive cannot take the copy (read-only, a file too large for it, too little
                       // space): found before anything was written
    CannotCreate,      // no temporary file can be made beside `to`
    CannotWrite,       // writing or flushing the copy failed
    CannotReplace,     // the copy cannot take the name of `to`
    OutOfMemory,       // the copy's buffer cannot be had
  };
  Status status = Status::Copied;
  int system_error = 0;  // the system's code where a system call failed; 0 otherwise
  // Where the drive could not take the copy, what the player needs besides
  // the code (see platform::WriteCheck): the bytes the copy takes, at most
  // (less what it shared with `from`), the largest file the drive holds,
  // and whether a read-only drive is an NTFS one; 0 or false when not known.
  std::uint64_t space_needed = 0;
  std::uint64_t largest_file = 0;
  bool ntfs_drive = false;
  bool Copied() const { return status == Status::Copied; }
};

// What a caller of CopyFileReplacing hears and asks for; every member may
// be left as it is.
struct CopyOptions {
  // The bytes copied so far of `from`'s size.
  std::function<void(std::uint64_t done, std::uint64_t total)> progress = {};
  // As for Replacement.
  WaitHooks wait = {};
  // The copy reaches the disk before it takes its name, as a game file must;
  // a scratch copy that need not outlive a crash may skip the wait.
  bool flushed = true;
};

// Copies `from` over `to`, replacing an existing file. The copy is written
// beside `to` (as `to` + ".pth") and swapped into place, so `to` is never
// left half-written; it shares `from`'s disk blocks where the drive can
// (see ShareExtents), and its bytes are written otherwise. Before anything
// is written the drive is asked whether it can take the copy (see
// write_checks.h). Behind a link, the file it leads to is replaced.
[[nodiscard]] CopyOutcome CopyFileReplacing(const std::string& from, const std::string& to,
                                            const CopyOptions& options = {});

// The file that `path` leads to through symbolic links, so that a game file
// kept on another disk behind a link is replaced there and the link stays.
// `path` (its name as found on disk) when it is no link, or a link that
// leads nowhere.
std::string FollowLinks(const std::string& path);

// System error codes (errno on POSIX, GetLastError on Windows; 0 for none)
// as the file layer reports them, and what a user can act on.
bool IsPermissionDenied(int system_error);
bool IsDiskFull(int system_error);
// The drive is mounted read-only or write-protected.
bool IsReadOnlyFileSystem(int system_error);
// The file would grow past the largest its file system holds.
bool IsFileTooLarge(int system_error);
// OpenPlainFileForReading found a folder, or a device, pipe or the like.
bool IsFolderError(int system_error);
bool IsNotPlainFileError(int system_error);
// The system's own words for the code, in UTF-8.
std::string ErrorText(int system_error);

// Deletes the plain files in the folder of `path` whose names equal its last
// component apart from letter case, read-only ones included. "*" and "?"
// are plain characters. True when nothing matched or every match went.
bool ForceDeleteFile(const std::string& path);

// An open file, closed on every path out of its owner.
class File {
 public:
  File() = default;
#ifdef _WIN32
  // A Windows HANDLE; null or INVALID_HANDLE_VALUE gives a closed File.
  explicit File(void* handle);
  File(File&& other) noexcept : handle_(other.handle_), error_(other.error_) { other.handle_ = nullptr; }
#else
  explicit File(int descriptor) : fd_(descriptor) {}
  File(File&& other) noexcept : fd_(other.fd_), error_(other.error_) { other.fd_ = -1; }
#endif
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

#ifdef _WIN32
  bool IsOpen() const { return handle_ != nullptr; }
  void* Handle() const { return handle_; }
#else
  bool IsOpen() const { return fd_ >= 0; }
  int Descriptor() const { return fd_; }
#endif

  // Reads until `buffer` is full or the file ends; nothing on a read error.
  std::optional<std::size_t> Read(std::span<std::uint8_t> buffer);
  // Writes `bytes` with as few calls as the system allows; returns how many
  // were written, fewer than asked when a write failed.
  std::size_t Write(std::span<const std::uint8_t> bytes);
  // The size now, or nothing when it cannot be had.
  std::optional<std::uint64_t> Size() const;
  // Writes `bytes` at `offset` without moving the position of Write.
  bool WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  // Reads from `offset` without moving the position of Read, as Read does.
  std::optional<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer);
  // Reads from `offset` as ReadAt does, but from several threads at once on
  // the same File: the error is not kept, and on Windows the position of
  // Read moves (for a File only read this way).
  std::optional<std::size_t> ReadAtFromAnyThread(std::uint64_t offset, std::span<std::uint8_t> buffer) const;
  // Moves the position of Read and Write.
  bool Seek(std::uint64_t offset);
  // Flushes the file's data and size to the disk.
  bool Sync();
  // Closes now, reporting a write error that only the close shows.
  bool Close();
  // A second handle on the same open file, for another thread to read with
  // ReadAt; a closed File whose Error() says why when none can be had.
  File Duplicate() const;
  // The system's code for the last failure, or for why the file is not open.
  int Error() const { return error_; }
  // A closed File that remembers why it could not be opened.
  static File Failed(int system_error) {
    File file;
    file.error_ = system_error;
    return file;
  }

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
  int error_ = 0;
};

// Sharing extents between files, on file systems that can (Linux: XFS,
// btrfs). The block size that offsets and lengths must be multiples of, or
// 0 where `file`'s file system cannot share them (and on Windows).
std::uint64_t SharedExtentBlockSize(const File& file);
// Makes bytes [to_offset, to_offset + length) of `to` share the disk blocks
// of bytes [from_offset, ...) of `from` instead of writing them. False, with
// nothing changed, where the system refuses.
bool ShareExtents(const File& from, std::uint64_t from_offset, File& to, std::uint64_t to_offset, std::uint64_t length);
// Starts writing bytes [offset, offset + length) of `file` to the disk
// without waiting, so a later Sync has less to wait for. Nothing where the
// system has no such call.
void StartWriteback(const File& file, std::uint64_t offset, std::uint64_t length);

// Opens an existing plain file for reading; a folder, a device or a missing
// name gives a closed File whose Error() says why. On Windows a file that
// another program holds for a moment is waited for, as `wait` is told.
File OpenPlainFileForReading(const std::string& path, const WaitHooks& wait = {});

// The new version of a file, written under a temporary name beside it and
// then put in its place in one step, so that the name always holds either
// the old or the new version. Dropped before Install, the temporary file is
// removed.
class Replacement {
 public:
  // Creates `temp_path` for writing, taking the place of a stale file of
  // that name (read-only or a symbolic link included; a link is never
  // followed). A closed Replacement when the file cannot be created.
  // On Windows, removing a stale or leftover temporary file and the swap
  // wait for another program that holds a file for a moment; the flush and
  // the swap run aside while `wait.meanwhile` is called.
  // With WhileWritten::MayBeReadBack the temporary file may be read through
  // ReadBack while it is written; else, on Windows, it shares nothing with
  // any other handle (a scanner's) until it is closed.
  enum class WhileWritten { SharesNothing, MayBeReadBack };
  static Replacement Begin(const std::string& temp_path, const std::string& final_path, const WaitHooks& wait = {},
                           WhileWritten while_written = WhileWritten::SharesNothing);

  Replacement(Replacement&& other) noexcept;
  Replacement& operator=(Replacement&&) = delete;
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  ~Replacement();

  bool IsOpen() const { return file_.IsOpen(); }
  File& Output() { return file_; }
  const std::string& TempPath() const { return temp_path_; }
  // A second handle on the temporary file, to read what is written so far
  // beside Output, for one begun with WhileWritten::MayBeReadBack; closed
  // before Install. A closed File whose Error() says why when none can be had.
  File ReadBack() const;
  // The system's code for the last failure: creating, writing, finishing or
  // installing the new version.
  int Error() const { return error_ != 0 ? error_ : file_.Error(); }

  // Flushes the temporary file to the disk and closes it.
  [[nodiscard]] bool Finish();
  // Closes the temporary file without waiting for the disk, for a file that
  // need not outlive a crash; Install may follow as after Finish.
  [[nodiscard]] bool FinishUnflushed();
  // Renames the finished temporary file over the final name, then flushes
  // the folder entry. False, with the final name untouched, when the rename
  // fails.
  [[nodiscard]] bool Install();

 private:
  Replacement(File file, std::string temp_path, std::string final_path, WaitHooks wait)
      : file_(std::move(file)),
        temp_path_(std::move(temp_path)),
        final_path_(std::move(final_path)),
        wait_(std::move(wait)) {}

  File file_;
  std::string temp_path_;
  std::string final_path_;
  WaitHooks wait_;
  bool created_ = false;  // the temporary file is ours to remove
  bool ready_ = false;    // flushed and closed without an error
  bool installed_ = false;
  int error_ = 0;
};

}  // namespace platform
