// wine/: finding the game under Wine on Linux (prefixes, launchers, registry, drive letters, the running game).
#include "platform/wine/library_folders.h"

#include <optional>

#include "platform/posix/number_text.h"
#include "platform/resolve_path.h"

namespace platform::wine {
namespace {

// Steam writes nothing deeper than four levels; the limit keeps a hostile
// file from exhausting the stack.
constexpr int kMaxDepth = 16;

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // The whole file: one key with a block, then nothing but blanks.
  bool File(std::vector<std::string>& paths) {
    const std::optional<std::string> root = String();
    if (!root || !NamesEqualIgnoringCase(*root, "libraryfolders") || !Take('{')) return false;
    if (!Block(1, &paths, nullptr)) return false;
    SkipBlanks();
    return pos_ == text_.size();
  }

 private:
  // The entries of a block up to its "}". At depth 1 the numbered entries
  // are libraries; inside a library block `path` receives its "path".
  bool Block(int depth, std::vector<std::string>* paths, std::string* path) {
    if (depth > kMaxDepth) return false;
    for (;;) {
      SkipBlanks();
      if (pos_ == text_.size()) return false;
      if (text_[pos_] == '}') {
        ++pos_;
        return true;
      }
      const std::optional<std::string> key = String();
      if (!key) return false;
      const bool library = paths && posix::IsNumber(*key);
      SkipBlanks();
      if (pos_ < text_.size() && text_[pos_] == '{') {
        ++pos_;
        std::string library_path;
        if (!Block(depth + 1, nullptr, library ? &library_path : nullptr)) return false;
        if (library) Add(*paths, library_path);
        continue;
      }
      const std::optional<std::string> value = String();
      if (!value) return false;
      if (library) Add(*paths, *value);
      if (path && NamesEqualIgnoringCase(*key, "path")) *path = *value;
    }
  }

  static void Add(std::vector<std::string>& paths, const std::string& path) {
    if (!path.empty() && path.front() == '/') paths.push_back(path);
  }

  // A quoted string; its only escapes are \\, \", \n and \t, and it stays
  // on one line.
  std::optional<std::string> String() {
    SkipBlanks();
    if (pos_ == text_.size() || text_[pos_] != '"') return std::nullopt;
    ++pos_;
    std::string out;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return out;
      if (c == '\n' || c == '\r' || c == '\0') return std::nullopt;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (pos_ == text_.size()) return std::nullopt;
      const char e = text_[pos_++];
      if (e == '\\' || e == '"')
        out.push_back(e);
      else if (e == 'n')
        out.push_back('\n');
      else if (e == 't')
        out.push_back('\t');
      else
        return std::nullopt;
    }
    return std::nullopt;
  }

  bool Take(char c) {
    SkipBlanks();
    if (pos_ == text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  // Blanks, line ends and // comments.
  void SkipBlanks() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++pos_;
      } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
        const std::size_t end = text_.find('\n', pos_);
        pos_ = end == std::string_view::npos ? text_.size() : end;
      } else {
        return;
      }
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::vector<std::string> ReadLibraryFolders(std::string_view vdf_text) {
  std::vector<std::string> paths;
  Reader reader(vdf_text);
  if (!reader.File(paths)) return {};
  return paths;
}

}  // namespace platform::wine
