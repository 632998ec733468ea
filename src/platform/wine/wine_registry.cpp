// wine/: finding the game under Wine on Linux (prefixes, launchers, registry, drive letters, the running game).
#include "platform/wine/wine_registry.h"

#include "platform/posix/utf8.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/resolve_path.h"

namespace platform::wine {
namespace {

constexpr std::string_view kHeader = "WINE REGISTRY Version 2";
constexpr char32_t kReplacement = 0xFFFD;

// Registry strings are UTF-16; keep them as units until the end so that
// surrogate pairs written as two \x escapes join up.
using Units = std::u16string;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One code point of raw UTF-8 at `i`; a malformed sequence counts as one
// replacement character per byte.
char32_t NextCharacter(std::string_view s, std::size_t& i) { return posix::NextCodePoint(s, i).value_or(kReplacement); }

void AppendCodePoint(Units& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// UTF-16 to UTF-8; a surrogate without its partner becomes U+FFFD.
std::string ToUtf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      u = kReplacement;
    }
    AppendUtf8(out, u);
  }
  return out;
}

std::u16string_view UpToNul(std::u16string_view units) { return units.substr(0, units.find(u'\0')); }

// The escaped text from `pos` up to the unescaped `close` character, with
// `pos` left just after it; nothing when the line ends first.
std::optional<Units> ReadEscaped(std::string_view line, std::size_t& pos, char close) {
  Units out;
  while (pos < line.size()) {
    const char c = line[pos];
    if (c == close) {
      ++pos;
      return out;
    }
    if (c != '\\') {
      AppendCodePoint(out, NextCharacter(line, pos));
      continue;
    }
    if (++pos == line.size()) return std::nullopt;
    const char e = line[pos];
    switch (e) {
      case 'a': out.push_back(u'\a'), ++pos; continue;
      case 'b': out.push_back(u'\b'), ++pos; continue;
      case 'e': out.push_back(0x1B), ++pos; continue;
      case 'f': out.push_back(u'\f'), ++pos; continue;
      case 'n': out.push_back(u'\n'), ++pos; continue;
      case 'r': out.push_back(u'\r'), ++pos; continue;
      case 't': out.push_back(u'\t'), ++pos; continue;
      case 'v': out.push_back(u'\v'), ++pos; continue;
      default: break;
    }
    if (e >= '0' && e <= '7') {
      unsigned value = 0;
      for (int n = 0; n < 3 && pos < line.size() && line[pos] >= '0' && line[pos] <= '7'; ++n, ++pos) {
        value = value * 8 + static_cast<unsigned>(line[pos] - '0');
      }
      out.push_back(static_cast<char16_t>(value));
    } else if (e == 'x' && pos + 1 < line.size() && HexDigit(line[pos + 1]) >= 0) {
      ++pos;
      unsigned value = 0;
      for (int n = 0; n < 4 && pos < line.size() && HexDigit(line[pos]) >= 0; ++n, ++pos) {
        value = value * 16 + static_cast<unsigned>(HexDigit(line[pos]));
      }
      out.push_back(static_cast<char16_t>(value));
    } else {
      AppendCodePoint(out, NextCharacter(line, pos));  // the character itself
    }
  }
  return std::nullopt;
}

// The file's lines, without their line ends.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}
  bool Next(std::string_view& line) {
    if (pos_ > text_.size()) return false;
    std::size_t end = text_.find('\n', pos_);
    if (end == std::string_view::npos) end = text_.size();
    line = text_.substr(pos_, end - pos_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos_ = end + 1;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

void SkipBlanks(std::string_view line, std::size_t& pos) {
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
}

// A comma-separated list of hex bytes; a backslash at the end of a line
// continues the list on the next line. Nothing when it is malformed.
std::optional<std::vector<std::uint8_t>> ReadHexList(std::string_view line, std::size_t pos, Lines& lines) {
  std::vector<std::uint8_t> bytes;
  for (;;) {
    SkipBlanks(line, pos);
    if (pos == line.size()) return bytes;
    if (line[pos] == '\\') {
      ++pos;
      SkipBlanks(line, pos);
      if (pos != line.size() || !lines.Next(line)) return std::nullopt;
      pos = 0;
      continue;
    }
    int value = HexDigit(line[pos]);
    if (value < 0) return std::nullopt;
    ++pos;
    if (pos < line.size() && HexDigit(line[pos]) >= 0) value = value * 16 + HexDigit(line[pos++]);
    bytes.push_back(static_cast<std::uint8_t>(value));
    SkipBlanks(line, pos);
    if (pos < line.size() && line[pos] == ',')
      ++pos;
    else if (pos < line.size() && line[pos] != '\\')
      return std::nullopt;
  }
}

bool StartsWith(std::string_view s, std::size_t pos, std::string_view prefix) {
  return s.substr(pos, prefix.size()) == prefix;
}

InstallRecord Text(std::u16string_view units) { return {InstallRecord::Kind::Value, ToUtf8(UpToNul(units))}; }

InstallRecord Failure(InstallRecord::Problem problem) { return {InstallRecord::Kind::Error, {}, problem}; }

// The data of a value line, from just after its "=".
InstallRecord ReadData(std::string_view line, std::size_t pos, Lines& lines) {
  const InstallRecord malformed = Failure(InstallRecord::Problem::Malformed);
  const InstallRecord wrong_type = Failure(InstallRecord::Problem::WrongType);

  struct StringForm {
    std::string_view prefix;
    unsigned type;
  };
  static constexpr StringForm kStrings[] = {{"\"", 1}, {"str:\"", 1}, {"str(2):\"", 2}, {"str(7):\"", 7}};
  for (const auto& form : kStrings) {
    if (!StartsWith(line, pos, form.prefix)) continue;
    pos += form.prefix.size();
    const std::optional<Units> units = ReadEscaped(line, pos, '"');
    if (!units) return malformed;
    // A string value's data always holds at least its terminating NUL.
    return form.type == 7 ? wrong_type : Text(*units);
  }

  if (StartsWith(line, pos, "dword:")) {
    pos += 6;
    std::size_t digits = 0;
    while (pos < line.size() && HexDigit(line[pos]) >= 0) ++pos, ++digits;
    SkipBlanks(line, pos);
    return digits == 0 || digits > 8 || pos != line.size() ? malformed : wrong_type;
  }

  unsigned type = 3;
  if (StartsWith(line, pos, "hex:")) {
    pos += 4;
  } else if (StartsWith(line, pos, "hex(")) {
    pos += 4;
    type = 0;
    std::size_t digits = 0;
    for (; pos < line.size() && HexDigit(line[pos]) >= 0; ++pos, ++digits) {
      if (digits == 8) return malformed;
      type = type * 16 + static_cast<unsigned>(HexDigit(line[pos]));
    }
    if (digits == 0 || !StartsWith(line, pos, "):")) return malformed;
    pos += 2;
  } else {
    return malformed;
  }
  const std::optional<std::vector<std::uint8_t>> bytes = ReadHexList(line, pos, lines);
  if (!bytes) return malformed;
  if (type == 1 || type == 2) {  // the string types as UTF-16LE; an odd last byte is no unit
    Units units;
    for (std::size_t i = 0; i + 1 < bytes->size(); i += 2) {
      units.push_back(static_cast<char16_t>((*bytes)[i] | ((*bytes)[i + 1] << 8)));
    }
    return Text(units);
  }
  return bytes->empty() ? InstallRecord{InstallRecord::Kind::Value, ""} : wrong_type;
}

}  // namespace

bool IsWineRegistryText(std::string_view user_reg_text) {
  Lines lines(user_reg_text);
  std::string_view line;
  lines.Next(line);
  while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
  return line == kHeader;
}

InstallRecord ReadRegistryValue(std::string_view user_reg_text, std::string_view key_path,
                                std::string_view value_name) {
  if (user_reg_text.empty()) return {};
  if (!IsWineRegistryText(user_reg_text)) return Failure(InstallRecord::Problem::NotRegistryFile);
  Lines lines(user_reg_text);
  std::string_view line;
  lines.Next(line);

  InstallRecord answer;
  bool in_key = false;
  while (lines.Next(line)) {
    std::size_t pos = 0;
    SkipBlanks(line, pos);
    if (pos == line.size()) continue;
    if (line[pos] == '[') {
      // A section header that does not close makes its values unreachable,
      // as when Wine loads the file.
      ++pos;
      const std::optional<Units> key = ReadEscaped(line, pos, ']');
      in_key = key && NamesEqualIgnoringCase(ToUtf8(*key), key_path);
      continue;
    }
    if (!in_key || (line[pos] != '"' && line[pos] != '@')) continue;  // comments, #time=, options

    Units name;
    if (line[pos] == '@') {
      ++pos;  // the key's default value, which has no name
    } else {
      ++pos;
      std::optional<Units> quoted = ReadEscaped(line, pos, '"');
      if (!quoted) continue;  // an unterminated name cannot be told to be ours
      name = std::move(*quoted);
    }
    if (!NamesEqualIgnoringCase(ToUtf8(name), value_name)) continue;
    SkipBlanks(line, pos);
    if (pos == line.size() || line[pos] != '=') {
      answer = Failure(InstallRecord::Problem::Malformed);
      continue;
    }
    ++pos;
    SkipBlanks(line, pos);
    answer = ReadData(line, pos, lines);
  }
  return answer;
}

}  // namespace platform::wine
