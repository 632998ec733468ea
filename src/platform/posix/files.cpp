// posix/: Linux itself (files, paths, processes, xdg-open), as any program uses it; nothing here knows of Wine.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/posix/dir_handle.h"
#include "platform/resolve_path.h"

namespace platform {
namespace {

// The folder part of `path`, for opening the folder itself.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    error_ = other.error_;
    other.fd_ = -1;
  }
  return *this;
}

File::~File() { Close(); }

File File::Duplicate() const {
  const int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  return copy >= 0 ? File(copy) : Failed(errno);
}

std::optional<std::size_t> File::Read(std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::read(fd_, buffer.data() + done, buffer.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return std::nullopt;
    }
    if (n == 0) break;  // end of file
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::size_t File::Write(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  // A partial write is not yet a failure (a signal may cut one short); the
  // next call then reports the real error, such as a full disk.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      break;
    }
    if (n == 0) {
      error_ = EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::optional<std::uint64_t> File::Size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

bool File::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? errno : EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<std::size_t> File::ReadAt(std::uint64_t offset, std::span<std::uint8_t> buffer) {
  const auto read = ReadAtFromAnyThread(offset, buffer);
  if (!read) error_ = errno;
  return read;
}

std::optional<std::size_t> File::ReadAtFromAnyThread(std::uint64_t offset, std::span<std::uint8_t> buffer) const {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::pread(fd_, buffer.data() + done, buffer.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::uint64_t SharedExtentBlockSize(const File& file) {
  // Only file systems known to share extents are asked; elsewhere the
  // request would be refused on every call anyway.
  constexpr long kXfs = 0x58465342;
  constexpr long kBtrfs = 0x9123683E;
  struct statfs fs;
  if (::fstatfs(file.Descriptor(), &fs) != 0) return 0;
  if (static_cast<long>(fs.f_type) != kXfs && static_cast<long>(fs.f_type) != kBtrfs) return 0;
  struct stat st;
  if (::fstat(file.Descriptor(), &st) != 0 || st.st_blksize < 512 || (st.st_blksize & (st.st_blksize - 1)) != 0) {
    return 0;
  }
  return static_cast<std::uint64_t>(st.st_blksize);
}

bool ShareExtents(const File& from, std::uint64_t from_offset, File& to, std::uint64_t to_offset,
                  std::uint64_t length) {
  struct file_clone_range range {};
  range.src_fd = from.Descriptor();
  range.src_offset = from_offset;
  range.src_length = length;
  range.dest_offset = to_offset;
  return ::ioctl(to.Descriptor(), FICLONERANGE, &range) == 0;
}

void StartWriteback(const File& file, std::uint64_t offset, std::uint64_t length) {
  ::sync_file_range(file.Descriptor(), static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

bool File::Seek(std::uint64_t offset) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0) return true;
  error_ = errno;
  return false;
}

bool File::Sync() {
  if (fd_ >= 0 && ::fsync(fd_) == 0) return true;
  error_ = fd_ >= 0 ? errno : EBADF;
  return false;
}

bool File::Close() {
  if (fd_ < 0) return true;
  // The descriptor is gone after close whatever it returns, so no retry.
  const int rc = ::close(fd_);
  if (rc != 0) error_ = errno;
  fd_ = -1;
  return rc == 0;
}

File OpenPlainFileForReading(const std::string& path, const WaitHooks&) {
  // Non-blocking so that a named pipe cannot hang the open; it is refused below.
  File file(::open(ResolvePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file.IsOpen()) return File::Failed(errno);
  struct stat st;
  if (::fstat(file.Descriptor(), &st) != 0) return File::Failed(errno);
  if (S_ISDIR(st.st_mode)) return File::Failed(EISDIR);
  if (!S_ISREG(st.st_mode)) return File::Failed(ENODEV);
  const int flags = ::fcntl(file.Descriptor(), F_GETFL);
  if (flags < 0 || ::fcntl(file.Descriptor(), F_SETFL, flags & ~O_NONBLOCK) != 0) return File::Failed(errno);
  return file;
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(ResolvePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool SameExistingFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(ResolvePath(a).c_str(), &sa) == 0 && ::stat(ResolvePath(b).c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool IsPlainFile(const std::string& path) {
  struct stat st;
  return ::stat(ResolvePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Linux lets a file that others hold open be replaced: nothing is waited for.
Replacement Replacement::Begin(const std::string& temp_name, const std::string& final_name, const WaitHooks& wait,
                               WhileWritten) {
  // Both names once, here: a stale temporary file of another letter case is
  // the one that goes, and the new version takes the old one's name.
  const std::string temp_path = ResolvePath(temp_name);
  const std::string final_path = ResolvePath(final_name);
  // The temporary name is ours: whatever an earlier run left there (a
  // read-only file, a link) goes, and O_EXCL then makes sure the file we
  // write is new, so no link is ever followed and no other file is changed.
  const int unlink_error = ::unlink(temp_path.c_str()) == 0 ? 0 : errno;
  // The new version keeps the old one's permission bits (a 0640 file stays
  // unreadable to others), its owner's write bit added as a patched file's
  // normal attributes have it; a new name gets 0666 less the umask.
  struct stat old;
  const bool replaces_file = ::stat(final_path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  const mode_t mode = replaces_file ? (old.st_mode & 0777) | S_IWUSR : 0666;
  File file(::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  int create_error = file.IsOpen() ? 0 : errno;
  // The umask took bits the old file had. Where the file system keeps no
  // permission bits (FAT, NTFS through FUSE) the call is refused, harmlessly.
  if (file.IsOpen() && replaces_file) ::fchmod(file.Descriptor(), mode);
  // A stale file that may not be removed is the reason, not its name being taken.
  if (create_error == EEXIST && unlink_error != 0 && unlink_error != ENOENT) create_error = unlink_error;
  Replacement replacement(std::move(file), temp_path, final_path, wait);
  replacement.created_ = replacement.file_.IsOpen();
  replacement.error_ = create_error;
  return replacement;
}

Replacement::~Replacement() {
  file_.Close();
  if (created_ && !installed_) ::unlink(temp_path_.c_str());
}

File Replacement::ReadBack() const { return OpenPlainFileForReading(temp_path_); }

bool Replacement::Install() {
  if (!ready_ || installed_) return false;
  if (::rename(temp_path_.c_str(), final_path_.c_str()) != 0) {
    error_ = errno;
    return false;
  }
  installed_ = true;
  // Makes the new name survive a power cut. The name already holds a whole
  // version, so a folder that cannot be flushed changes nothing we report.
  File folder(::open(FolderOf(final_path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.IsOpen()) folder.Sync();
  return true;
}

std::string FollowLinks(const std::string& name) {
  const std::string path = ResolvePath(name);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : path;
}

bool IsPermissionDenied(int system_error) { return system_error == EACCES || system_error == EPERM; }
bool IsDiskFull(int system_error) { return system_error == ENOSPC || system_error == EDQUOT; }
bool IsReadOnlyFileSystem(int system_error) { return system_error == EROFS; }
bool IsFileTooLarge(int system_error) { return system_error == EFBIG; }
bool IsFolderError(int system_error) { return system_error == EISDIR; }
bool IsNotPlainFileError(int system_error) { return system_error == ENODEV; }
std::string ErrorText(int system_error) { return std::strerror(system_error); }

bool ForceDeleteFile(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = path.substr(folder.size());
  if (name.empty()) return true;
  const std::string resolved_folder = folder.empty() ? "." : ResolvePath(folder);

  const posix::DirHandle dir = posix::OpenDir(resolved_folder);
  if (!dir) return true;  // a folder that cannot be searched holds no match
  // Names first, deletions after, so the listing is not read while it changes.
  std::vector<std::string> matches;
  while (const dirent* e = ::readdir(dir.get())) {
    const std::string entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    if (NamesEqualIgnoringCase(entry, name)) matches.push_back(entry);
  }
  bool all_deleted = true;
  const int dir_fd = ::dirfd(dir.get());
  for (const std::string& entry : matches) {
    struct stat st;
    if (::fstatat(dir_fd, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;  // folders, links and devices are no plain files
    // Unlinking needs no write permission on the file, so read-only ones go too.
    if (::unlinkat(dir_fd, entry.c_str(), 0) != 0) all_deleted = false;
  }
  return all_deleted;
}

}  // namespace platform
