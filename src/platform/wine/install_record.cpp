// wine/: finding the game under Wine on Linux (prefixes, launchers, registry, drive letters, the running game).
// The game's install record, as the game itself finds it under Wine.
//
// The record is only read here. The Windows build creates the empty key
// "Software\Brax" when it is absent; under Wine that is left out, because a
// running wineserver holds the registry and overwrites user.reg with its own
// copy, so an edit made beside it would be lost.
#include "platform/wine/install_record.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/posix/home_folder.h"
#include "platform/posix/small_file.h"
#include "platform/services.h"
#include "platform/wine/drive_mapping.h"
#include "platform/wine/home_prefixes.h"
#include "platform/wine/wine_prefix.h"
#include "platform/wine/wine_query.h"
#include "platform/wine/wine_registry.h"

namespace platform::wine {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kKeyPath = "Software\\Brax\\Tavok8362";
constexpr std::string_view kValueName = "InstPath";
// Far beyond any real user.reg; guards the whole-file read.
constexpr std::size_t kMaxRegistrySize = std::size_t{256} << 20;

struct FileAnswer {
  RegistryAnswer answer;
  bool registry_file = true;  // false: unreadable, or no registry file at all
  int system_error = 0;       // for InstallRecord::Problem::SystemError
  std::string source;         // where an Error comes from
};

FileAnswer ReadUserReg(const std::string& file) {
  using Kind = RegistryAnswer::Kind;
  using Status = posix::SmallFile::Status;
  const posix::SmallFile read = posix::ReadSmallFile(file, kMaxRegistrySize);
  switch (read.status) {
    case Status::NotPlainFile:
      // Read as a registry file without the key, as a key that cannot be
      // opened is on Windows.
      return {{Kind::NoValue, {}, InstallRecord::Problem::None}, true, 0, {}};
    case Status::TooLarge: return {{Kind::Error, {}, InstallRecord::Problem::TooLarge}, false, 0, file};
    case Status::ReadFailed: return {{Kind::Error, {}, InstallRecord::Problem::SystemError}, false, read.error, file};
    case Status::Read: break;
  }
  return {ReadRegistryValue(read.text, kKeyPath, kValueName), read.text.empty() || IsWineRegistryText(read.text), 0,
          file};
}

bool IsHigh(char c) { return static_cast<unsigned char>(c) >= 0x80; }

bool IsSure(char c) { return !IsHigh(c) && c != '?'; }

// The text with each run of characters that reg may have printed in
// another code page folded to one "?": anything but ASCII, the "?" a code
// page prints for what it lacks, and ASCII bytes that follow a non-ASCII
// one (the second byte of a double-byte character may be, even "\").
std::string SureParts(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool trail = i > 0 && IsHigh(text[i - 1]);
    if (IsSure(text[i]) && !trail)
      out.push_back(text[i]);
    else if (out.empty() || out.back() != '?')
      out.push_back('?');
  }
  return out;
}

// True when reg's bytes can be the file's text in some code page: its ASCII
// stands as it is, and each run of other characters became a run of bytes
// that starts with a non-ASCII byte or "?" and whose ASCII bytes each follow
// a non-ASCII one.
bool Agrees(std::string_view file_text, std::string_view printed) {
  // Far beyond any install folder; keeps the table below small.
  constexpr std::size_t kLongest = 2048;
  if (file_text.size() > kLongest || printed.size() > kLongest) return false;
  std::vector<char> tokens;  // an ASCII character, or 0 for a run of others
  for (char c : file_text) {
    if (IsSure(c))
      tokens.push_back(c);
    else if (tokens.empty() || tokens.back() != 0)
      tokens.push_back(0);
  }
  const std::size_t t_count = tokens.size(), p_count = printed.size();
  // reach[t][p]: the first t tokens can print as the first p bytes.
  std::vector<char> reach((t_count + 1) * (p_count + 1), 0);
  auto at = [&](std::size_t t, std::size_t p) -> char& { return reach[t * (p_count + 1) + p]; };
  at(0, 0) = 1;
  for (std::size_t t = 0; t < t_count; ++t) {
    for (std::size_t p = 0; p < p_count; ++p) {
      if (!at(t, p)) continue;
      if (tokens[t] != 0) {
        if (printed[p] == tokens[t]) at(t + 1, p + 1) = 1;
        continue;
      }
      if (IsSure(printed[p])) continue;
      for (std::size_t end = p + 1; end <= p_count; ++end) {
        at(t + 1, end) = 1;
        if (end == p_count) break;
        const char next = printed[end];
        if (IsSure(next) && !IsHigh(printed[end - 1])) break;
      }
    }
  }
  return at(t_count, p_count) != 0;
}

// reg prints in Wine's OEM code page, which depends on the locale and often
// lacks the characters of the path; only plain ASCII is sure. When its
// answer can be the file's text, the file holds that text in full.
// Otherwise the server's text stands, with "?" where it could not be read:
// no such folder exists, so an out-of-date folder is never patched.
RegistryAnswer FromServer(const RegistryAnswer& server, const RegistryAnswer& file) {
  if (server.kind != RegistryAnswer::Kind::Value) return server;
  if (std::all_of(server.text.begin(), server.text.end(), IsSure)) return server;
  if (file.kind == RegistryAnswer::Kind::Value && Agrees(file.text, server.text)) return file;
  return {RegistryAnswer::Kind::Value, SureParts(server.text)};
}

struct PrefixRecord {
  InstallRecord record;
  bool registry_file = true;
};

PrefixRecord ReadPrefixRecord(const std::string& prefix, const WineServers& servers, std::chrono::milliseconds limit) {
  using Kind = InstallRecord::Kind;
  const std::string file = prefix + "/user.reg";
  FileAnswer found = ReadUserReg(file);
  if (servers.Serves(prefix)) {
    if (const auto output = RunRegQuery(prefix, kKeyPath, kValueName, limit)) {
      if (const auto server = ParseRegQuery(*output, kValueName)) {
        found.answer = FromServer(*server, found.answer);
        found.system_error = 0;
        found.source = "wine reg";
        found.registry_file = true;
      }
    }
  }
  switch (found.answer.kind) {
    case RegistryAnswer::Kind::Error:
      return {{Kind::Error, {}, found.answer.problem, found.system_error, found.source}, found.registry_file};
    case RegistryAnswer::Kind::Value:
      if (!found.answer.text.empty()) return {{Kind::Value, MapWindowsPath(found.answer.text, prefix)}, true};
      break;
    case RegistryAnswer::Kind::NoValue: break;
  }
  return {{Kind::NoValue, {}}, found.registry_file};
}

bool SameFolder(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The folder holds the files every installation has.
bool HoldsTheGame(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return IsPlainFile(folder + "tavok.exe") && IsPlainFile(folder + "tavok.scb");
}

}  // namespace

InstallRecord ReadInstallRecordIn(const std::string& prefix, const WineServers& servers,
                                  std::chrono::milliseconds limit) {
  return ReadPrefixRecord(prefix, servers, limit).record;
}

PrefixChoice ChoosePrefix(const std::string& named, std::chrono::milliseconds limit) {
  using How = PrefixChoice::How;
  const WineServers servers = WineServers::Running();
  const auto given = [&](How how, const std::string& prefix) {
    InstallRecord record = ReadInstallRecordIn(prefix, servers, limit);
    const bool holds = record.kind == InstallRecord::Kind::Value && HoldsTheGame(record.text);
    return PrefixChoice{how, prefix, std::move(record), holds};
  };
  if (!named.empty()) return given(How::Named, named);
  if (const char* env = std::getenv("WINEPREFIX"); env && *env) return given(How::Environment, env);
  const std::string home = posix::HomeFolder();
  std::optional<PrefixChoice> found, stale, damaged;
  std::set<std::pair<dev_t, ino_t>> checked;
  // Reads the record of a prefix not checked before: a record naming the
  // game is found; the first stale and the first damaged one are kept.
  const auto check = [&](const std::string& prefix) {
    struct stat st;
    if (stat(prefix.c_str(), &st) == 0 && !checked.insert({st.st_dev, st.st_ino}).second) return;
    PrefixRecord read = ReadPrefixRecord(prefix, servers, limit);
    switch (read.record.kind) {
      case InstallRecord::Kind::Value:
        if (HoldsTheGame(read.record.text)) {
          found = PrefixChoice{How::Searched, prefix, std::move(read.record), true};
        } else if (!stale) {
          stale = PrefixChoice{How::Searched, prefix, std::move(read.record)};
        }
        break;
      case InstallRecord::Kind::Error:
        if (read.registry_file && !damaged) damaged = PrefixChoice{How::Searched, prefix, std::move(read.record)};
        break;
      case InstallRecord::Kind::NoValue: break;
    }
  };
  for (const std::string& prefix : PrefixSearchList(home)) {
    check(prefix);
    if (found) return *found;
  }
  const HomePrefixes walked = FindHomePrefixes(home);
  for (const std::string& prefix : walked.prefixes) {
    check(prefix);
    if (found) break;
  }
  PrefixChoice choice = found     ? std::move(*found)
                        : stale   ? std::move(*stale)
                        : damaged ? std::move(*damaged)
                                  : PrefixChoice{How::Default, home.empty() ? std::string() : home + "/.wine", {}};
  choice.home_search = walked.cut_short ? PrefixChoice::HomeSearch::CutShort : PrefixChoice::HomeSearch::Whole;
  return choice;
}

PrefixChoice ChoosePickedFolder(const std::string& picked, std::chrono::milliseconds limit) {
  const fs::path folder = fs::path(picked).lexically_normal();
  PrefixChoice choice{PrefixChoice::How::Picked, {}, {}};
  choice.picked = folder.string();
  while (choice.picked.size() > 1 && choice.picked.back() == '/') choice.picked.pop_back();
  // The record is all a prefix is asked for, so a folder with user.reg is
  // one here, as it is for --prefix.
  for (fs::path at = choice.picked; !at.empty(); at = at.parent_path()) {
    if (IsPlainFile((at / "user.reg").string())) {
      choice.prefix = at.string();
      break;
    }
    if (at == at.parent_path()) break;
  }
  if (!choice.prefix.empty()) {
    choice.record = ReadInstallRecordIn(choice.prefix, WineServers::Running(), limit);
    choice.holds_game = choice.record.kind == InstallRecord::Kind::Value && HoldsTheGame(choice.record.text);
  }
  if (HoldsTheGame(choice.picked) && !(choice.holds_game && SameFolder(choice.record.text, choice.picked))) {
    choice.record = {InstallRecord::Kind::Value, choice.picked};
    choice.holds_game = true;
  }
  return choice;
}

std::string DescribeChoice(const PrefixChoice& choice) {
  using How = PrefixChoice::How;
  if (choice.how == How::Picked && choice.prefix.empty()) {
    return "no Wine prefix holds the folder picked, " + choice.picked +
           (choice.holds_game ? ", which holds the game" : ", nor does it hold the game");
  }
  const std::string prefix = "Wine prefix " + (choice.prefix.empty() ? std::string("unknown") : choice.prefix);
  const std::string walk = choice.home_search == PrefixChoice::HomeSearch::CutShort
                               ? "; the walk through the home folder ran out of time"
                               : "";
  if (choice.how == How::Default) return prefix + " (no prefix holds the game's record" + walk + ")";
  std::string how;
  switch (choice.how) {
    case How::Named: how = "from --prefix"; break;
    case How::Environment: how = "from WINEPREFIX"; break;
    case How::Picked: how = "from the folder picked, " + choice.picked; break;
    case How::Searched:
    case How::Default: how = choice.holds_game ? "found holding the game" : "no prefix holds the game"; break;
  }
  if (choice.holds_game) return prefix + " (" + how + ")";
  how += walk;
  switch (choice.record.kind) {
    case InstallRecord::Kind::Value:
      return prefix + " (" + how + "; its record names " + choice.record.text + ", which does not hold the game)";
    case InstallRecord::Kind::Error: return prefix + " (" + how + "; its record of the game cannot be read)";
    case InstallRecord::Kind::NoValue: break;
  }
  return prefix + " (" + how + "; it holds no record of the game)";
}

}  // namespace platform::wine
