// wine/: finding the game under Wine on Linux (prefixes, launchers, registry, drive letters, the running game).
// The game's install record, as the game itself finds it under Wine.
//
// The record is only read here. The Windows build creates the record's key
// (game::kInstallKey) when it is absent; under Wine that is left out, because a
// running wineserver holds the registry and overwrites user.reg with its own
// copy, so an edit made beside it would be lost.
#include "platform/wine/install_record.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "game/game.h"
#include "game/update.h"
#include "platform/files.h"
#include "platform/posix/home_folder.h"
#include "platform/posix/small_file.h"
#include "platform/wine/drive_mapping.h"
#include "platform/wine/home_prefixes.h"
#include "platform/wine/wine_prefix.h"
#include "platform/wine/wine_query.h"
#include "platform/wine/wine_registry.h"

namespace platform::wine {
namespace {

namespace fs = std::filesystem;

using Kind = InstallRecord::Kind;
using How = InstallRecord::Origin::How;

// Far beyond any real user.reg; guards the whole-file read.
constexpr std::size_t kMaxRegistrySize = std::size_t{256} << 20;

// The record's key as a registry file and reg name it, below the user's root.
std::string RecordKey() { return std::string(game::kInstallKey) + "\\" + std::string(game::kInstallSection); }

InstallRecord ReadUserReg(const std::string& file) {
  using Status = posix::SmallFile::Status;
  const posix::SmallFile read = posix::ReadSmallFile(file, kMaxRegistrySize);
  switch (read.status) {
    case Status::NotPlainFile:
      // Read as a registry file without the key, as a key that cannot be
      // opened is on Windows.
      return {};
    case Status::TooLarge: return {Kind::Error, {}, InstallRecord::Problem::TooLarge, 0, file};
    case Status::ReadFailed: return {Kind::Error, {}, InstallRecord::Problem::SystemError, read.error, file};
    case Status::Read: break;
  }
  InstallRecord record = ReadRegistryValue(read.text, RecordKey(), game::kInstallValue);
  record.source = file;
  return record;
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
InstallRecord FromServer(const InstallRecord& server, const InstallRecord& file) {
  if (server.kind != Kind::Value) return server;
  if (std::all_of(server.text.begin(), server.text.end(), IsSure)) return server;
  if (file.kind == Kind::Value && Agrees(file.text, server.text)) return file;
  return {Kind::Value, SureParts(server.text)};
}

// A record of the game that a registry holds in a form it never takes. A
// user.reg that cannot be read, or is no registry file at all, holds no
// game's record, damaged or not.
bool ValueDamaged(const InstallRecord& record) {
  using Problem = InstallRecord::Problem;
  return record.kind == Kind::Error && (record.problem == Problem::WrongType || record.problem == Problem::Malformed);
}

bool SameFolder(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The folder holds the files every installation has: those the update
// patches and never skips.
bool HoldsTheGame(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return std::all_of(std::begin(game::kUpdateFiles), std::end(game::kUpdateFiles), [&](const game::UpdateFile& row) {
    return row.supply != game::Supply::Patch || row.skipped_when_missing ||
           IsPlainFile(folder + std::string(row.game_file));
  });
}

// The record with where it came from.
InstallRecord WithOrigin(InstallRecord record, How how, const std::string& prefix) {
  const bool holds = record.kind == Kind::Value && HoldsTheGame(record.text);
  record.origin = InstallRecord::Origin{.how = how,
                                        .prefix = prefix,
                                        .holds_game = holds,
                                        .places = {std::begin(kSearchedPlaces), std::end(kSearchedPlaces)}};
  return record;
}

}  // namespace

InstallRecord ReadInstallRecordIn(const std::string& prefix, const WineServers& servers,
                                  std::chrono::milliseconds limit) {
  InstallRecord found = ReadUserReg(prefix + "/user.reg");
  if (servers.Serves(prefix)) {
    if (const auto output = RunRegQuery(prefix, RecordKey(), game::kInstallValue, limit)) {
      if (const auto server = ParseRegQuery(*output, game::kInstallValue)) {
        found = FromServer(*server, found);
        found.system_error = 0;
        found.source = "wine reg";
      }
    }
  }
  switch (found.kind) {
    case Kind::Error: return {Kind::Error, {}, found.problem, found.system_error, found.source};
    case Kind::Value:
      if (!found.text.empty()) return {Kind::Value, MapWindowsPath(found.text, prefix)};
      break;
    case Kind::NoValue: break;
  }
  return {};
}

InstallRecord ChoosePrefix(const std::string& named, std::chrono::milliseconds limit) {
  const WineServers servers = WineServers::Running();
  const auto read = [&](How how, const std::string& prefix) {
    return WithOrigin(ReadInstallRecordIn(prefix, servers, limit), how, prefix);
  };
  if (!named.empty()) return read(How::Named, named);
  if (const char* env = std::getenv("WINEPREFIX"); env && *env) return read(How::Environment, env);
  const std::string home = posix::HomeFolder();
  std::optional<InstallRecord> found, stale, damaged;
  std::set<std::pair<dev_t, ino_t>> checked;
  // Reads the record of a prefix not checked before: a record naming the
  // game is found; the first stale and the first damaged one are kept.
  const auto check = [&](const std::string& prefix) {
    struct stat st;
    if (stat(prefix.c_str(), &st) == 0 && !checked.insert({st.st_dev, st.st_ino}).second) return;
    InstallRecord record = read(How::Searched, prefix);
    if (record.origin->holds_game) {
      found = std::move(record);
    } else if (record.kind == Kind::Value) {
      if (!stale) stale = std::move(record);
    } else if (ValueDamaged(record) && !damaged) {
      damaged = std::move(record);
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
  InstallRecord choice = found     ? std::move(*found)
                         : stale   ? std::move(*stale)
                         : damaged ? std::move(*damaged)
                                   : WithOrigin({}, How::NotFound, home.empty() ? std::string() : home + "/.wine");
  choice.origin->home_search =
      walked.cut_short ? InstallRecord::Origin::HomeSearch::CutShort : InstallRecord::Origin::HomeSearch::Whole;
  return choice;
}

InstallRecord ChoosePickedFolder(const std::string& picked, std::chrono::milliseconds limit) {
  std::string folder = fs::path(picked).lexically_normal().string();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // The record is all a prefix is asked for, so a folder with user.reg is
  // one here, as it is for --prefix.
  std::string prefix;
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
    if (IsPlainFile((at / "user.reg").string())) {
      prefix = at.string();
      break;
    }
    if (at == at.parent_path()) break;
  }
  InstallRecord choice =
      WithOrigin(prefix.empty() ? InstallRecord{} : ReadInstallRecordIn(prefix, WineServers::Running(), limit),
                 How::Picked, prefix);
  choice.origin->picked = folder;
  if (HoldsTheGame(folder) && !(choice.origin->holds_game && SameFolder(choice.text, folder))) {
    InstallRecord::Origin origin = std::move(*choice.origin);
    origin.holds_game = true;
    choice = {Kind::Value, folder};
    choice.origin = std::move(origin);
  }
  return choice;
}

std::string DescribeChoice(const InstallRecord& choice) {
  const InstallRecord::Origin origin = choice.origin.value_or(InstallRecord::Origin{});
  if (origin.how == How::Picked && origin.prefix.empty()) {
    return "no Wine prefix holds the folder picked, " + origin.picked +
           (origin.holds_game ? ", which holds the game" : ", nor does it hold the game");
  }
  const std::string prefix = "Wine prefix " + (origin.prefix.empty() ? std::string("unknown") : origin.prefix);
  const std::string walk = origin.home_search == InstallRecord::Origin::HomeSearch::CutShort
                               ? "; the walk through the home folder ran out of time"
                               : "";
  if (origin.how == How::NotFound) return prefix + " (no prefix holds the game's record" + walk + ")";
  std::string how;
  switch (origin.how) {
    case How::Named: how = "from --prefix"; break;
    case How::Environment: how = "from WINEPREFIX"; break;
    case How::Picked: how = "from the folder picked, " + origin.picked; break;
    case How::Searched:
    case How::NotFound: how = origin.holds_game ? "found holding the game" : "no prefix holds the game"; break;
  }
  if (origin.holds_game) return prefix + " (" + how + ")";
  how += walk;
  switch (choice.kind) {
    case Kind::Value:
      return prefix + " (" + how + "; its record names " + choice.text + ", which does not hold the game)";
    case Kind::Error: return prefix + " (" + how + "; its record of the game cannot be read)";
    case Kind::NoValue: break;
  }
  return prefix + " (" + how + "; it holds no record of the game)";
}

}  // namespace platform::wine
