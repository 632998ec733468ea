// bdfpatch killed with SIGKILL at random moments while it patches a large
// file: the target's name must always hold the old or the new version whole,
// and the next run must finish the job (or find it finished).
//
// TAVOK_KILLS sets how many kills must land (20 by default, meant for CI;
// run 100 or more by hand). The moments are drawn from a seed, printed first
// thing; TAVOK_KILL_SEED=<seed> draws the same moments again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apply/apply_patch.h"
#include "support/memory_patch.h"
#include "support/random_bytes.h"
#include "support/temp_folder.h"
#include "support/tool_run.h"
#include "support/loop_mount.h"
#include "words/player_lines.h"

namespace {

namespace ts = testing_support;
using patch::kBlockSize;
using patch::kChunkSize;
using Clock = std::chrono::steady_clock;
using Buffer = std::vector<std::uint8_t>;

// What bdfpatch prints for a run that ended so: the patcher's lines.
std::string PrintedLines(apply::ApplyStatus status) {
  std::string text;
  for (const std::string& line : words::OutcomeLines({.status = status})) text += line + "\n";
  return text;
}

// Size and a 64-bit digest: enough to tell the old version, the new one and
// anything else apart without holding either in memory.
struct Digest {
  std::uint64_t size = 0;
  std::uint64_t hash = 0;
  bool operator==(const Digest&) const = default;
};

class Hasher {
 public:
  void Add(const std::uint8_t* p, std::size_t n) {
    size_ += n;
    std::size_t i = 0;
    for (; fill_ == 0 && i + 8 <= n; i += 8) {
      std::memcpy(&word_, p + i, 8);
      Mix();
    }
    for (; i < n; ++i) {
      word_ |= std::uint64_t{p[i]} << (8 * fill_);
      if (++fill_ == 8) Mix();
    }
  }
  Digest Done() {
    if (fill_ > 0) Mix();
    hash_ ^= size_;
    return {size_, hash_};
  }

 private:
  void Mix() {
    hash_ = (hash_ ^ word_) * 0x9E3779B97F4A7C15ull;
    hash_ ^= hash_ >> 29;
    word_ = 0;
    fill_ = 0;
  }
  std::uint64_t hash_ = 0xCBF29CE484222325ull;
  std::uint64_t size_ = 0;
  std::uint64_t word_ = 0;
  unsigned fill_ = 0;
};

Digest DigestOf(const Buffer& bytes) {
  Hasher h;
  h.Add(bytes.data(), bytes.size());
  return h.Done();
}

// Nothing when the file cannot be read.
std::optional<Digest> DigestOfFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::vector<std::uint8_t> buffer(kBlockSize);
  Hasher h;
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    h.Add(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return h.Done();
}

// The new version: edits in place in many blocks, bytes inserted early (so
// every later block starts with new data) and a longer end. Its size differs
// from the old one, so a finished target is told apart by its size.
Buffer NewVersionOf(const Buffer& old_file) {
  Buffer result = old_file;
  for (std::size_t at = 100000; at + 5000 < result.size(); at += 3 * kBlockSize + 4321) {
    for (std::size_t i = 0; i < 5000; ++i) result[at + i] ^= 0x5A;
  }
  const Buffer inserted = ts::RandomBytes(12345, 7);
  result.insert(result.begin() + 5 * kBlockSize + 777, inserted.begin(), inserted.end());
  const Buffer tail = ts::RandomBytes(70000, 8);
  result.insert(result.end(), tail.begin(), tail.end());
  return result;
}

std::size_t EnvCount(const char* name, std::size_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return static_cast<std::size_t>(std::stoull(text));
}

struct FileState {
  bool exists = false;
  std::uint64_t size = 0;
  ino_t inode = 0;
};

FileState StateOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {true, static_cast<std::uint64_t>(st.st_size), st.st_ino};
}

// Where the run was when the kill landed, read from what it left on disk.
enum Phase { kStart, kBlockLoop, kFlush, kSwapped, kPhases };
constexpr std::array<const char*, kPhases> kPhaseNames = {
    "start (no temporary file yet)", "block loop (temporary file partly written)",
    "flush (temporary file complete, not yet swapped)", "after the swap (new version in place)"};

// How a kill is timed: after a delay, or as soon as the run reaches a state
// that shows one of its phases.
enum class Trigger { Delay, BeforeTemp, TempAppears, TempGrown, TempComplete, TargetReplaced };

std::string Describe(Trigger t, double value) {
  std::ostringstream s;
  switch (t) {
    case Trigger::Delay: s << "after " << value * 1000 << " ms"; break;
    case Trigger::BeforeTemp: s << "after " << value * 1000 << " ms, before the temporary file"; break;
    case Trigger::TempAppears: s << "when the temporary file appears"; break;
    case Trigger::TempGrown: s << "when the temporary file reaches " << value * 100 << "% of the new size"; break;
    case Trigger::TempComplete: s << "when the temporary file is complete"; break;
    case Trigger::TargetReplaced: s << "when the target is replaced"; break;
  }
  return s.str();
}

// Kills runs of bdfpatch on a game folder below `disk` (the test's own
// temporary folder when empty) and checks what each kill left.
void KillAndRerun(const std::string& disk) {
  const std::string bdfpatch = ts::ToolPath("bdfpatch");
  ASSERT_FALSE(bdfpatch.empty()) << "TAVOK_BIN is not set; run the tests through ctest";
  const std::size_t wanted_kills = EnvCount("TAVOK_KILLS", 20);
  const std::uint64_t seed = EnvCount("TAVOK_KILL_SEED", std::random_device{}());
  std::mt19937_64 rng(seed);
  // Printed before anything can go wrong, so that even a run that hangs or
  // crashes can be repeated.
  std::cout << "kill moments drawn from seed " << seed << " (TAVOK_KILL_SEED=" << seed << " repeats them)" << std::endl;
  ::testing::Test::RecordProperty("seed", std::to_string(seed));

  // The files, made once: the old version of 64 MiB and a bit, its patch
  // from the patch maker, and digests of both versions.
  ts::TempFolder dir;
  const std::string master = dir / "old";
  const std::string patch = dir / "big.bdf";
  const std::string game = disk.empty() ? dir / "game" : disk + "/game";
  const std::string target = game + "/big.dat";
  const std::string temp = target + ".pth";
  const std::string out = dir / "out";
  ts::fs::create_directory(game);
  Digest old_digest, new_digest;
  {
    const Buffer old_file = ts::RandomBytes(64 * kChunkSize + 333, 1);
    const Buffer new_file = NewVersionOf(old_file);
    ts::WriteBytes(master, old_file);
    ts::WriteBytes(patch, ts::MakePatch(old_file, new_file));
    old_digest = DigestOf(old_file);
    new_digest = DigestOf(new_file);
  }
  ASSERT_NE(old_digest.size, new_digest.size);

  const auto restore_old = [&] {
    ts::fs::copy_file(master, target, ts::fs::copy_options::overwrite_existing);
    return StateOf(target);
  };

  // Whole runs, timed, to spread the delays over (the shorter of two, so
  // that a run slowed by other work does not push the kills past the end);
  // the start before the temporary file appears is short, so it gets kills
  // of its own.
  double run_seconds = 1e9, start_seconds = 1e9;
  for (int i = 0; i < 2; ++i) {
    restore_old();
    const Clock::time_point t0 = Clock::now();
    const pid_t timed = ts::StartTool(bdfpatch, {patch, target}, out);
    int status = 0;
    bool ended = false;
    while (!StateOf(temp).exists && !(ended = ts::ToolEnded(timed, status))) {
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    start_seconds = std::min(start_seconds, std::chrono::duration<double>(Clock::now() - t0).count());
    if (!ended) status = ts::WaitForTool(timed);
    run_seconds = std::min(run_seconds, std::chrono::duration<double>(Clock::now() - t0).count());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ts::ReadText(out);
    ASSERT_EQ(DigestOfFile(target), new_digest);
  }

  std::array<std::array<std::size_t, 2>, kPhases> left{};  // [phase][0 old, 1 new]
  std::size_t kills = 0, finished_first = 0, attempts = 0;
  // A run that ends before its kill is checked like any other, and each such
  // run narrows the delays drawn after it (below); the bound only stops a
  // test that could never land its kills.
  const std::size_t max_attempts = 20 * wanted_kills + 10;
  while (kills < wanted_kills && attempts < max_attempts && !::testing::Test::HasFailure()) {
    ++attempts;
    const FileState original = restore_old();
    // Half the kills at a moment drawn over the whole run, half keyed to
    // the phases, taken in turn.
    Trigger trigger = Trigger::Delay;
    double value = std::uniform_real_distribution<double>(0, run_seconds)(rng);
    if (attempts % 2 == 0) {
      constexpr Trigger keyed[] = {Trigger::BeforeTemp, Trigger::TempAppears, Trigger::TempGrown, Trigger::TempComplete,
                                   Trigger::TargetReplaced};
      trigger = keyed[(attempts / 2) % 5];
      value = trigger == Trigger::BeforeTemp ? std::uniform_real_distribution<double>(0, start_seconds)(rng)
                                             : std::uniform_real_distribution<double>(0.02, 0.98)(rng);
    }
    SCOPED_TRACE("kill attempt " + std::to_string(attempts) + ", " + Describe(trigger, value) + ", seed " +
                 std::to_string(seed));

    const Clock::time_point start = Clock::now();
    const pid_t pid = ts::StartTool(bdfpatch, {patch, target}, "");
    int status = 0;
    bool ended = false;
    if (trigger == Trigger::Delay || trigger == Trigger::BeforeTemp) {
      std::this_thread::sleep_until(start + std::chrono::duration<double>(value));
    } else {
      const auto reached = [&] {
        const FileState t = StateOf(temp);
        switch (trigger) {
          case Trigger::TempAppears: return t.exists;
          case Trigger::TempGrown: return t.exists && t.size >= value * static_cast<double>(new_digest.size);
          case Trigger::TempComplete: return t.exists && t.size == new_digest.size;
          default: return StateOf(target).inode != original.inode;
        }
      };
      while (!reached() && !(ended = ts::ToolEnded(pid, status))) {
        std::this_thread::sleep_for(std::chrono::microseconds(20));
      }
    }
    if (!ended) {
      ::kill(pid, SIGKILL);
      status = ts::WaitForTool(pid);
    }

    const std::optional<Digest> now = DigestOfFile(target);
    const FileState temp_state = StateOf(temp);
    std::set<std::string> names;
    for (const auto& e : ts::fs::directory_iterator(game)) names.insert(e.path().filename().string());

    if (!WIFSIGNALED(status)) {
      // The run was over before the kill: it must have patched the file.
      // Runs are quicker now than when they were timed (the machine was
      // busier then), so later delays are drawn from below this one.
      ++finished_first;
      if (trigger == Trigger::Delay) run_seconds = std::min(run_seconds, value);
      if (trigger == Trigger::BeforeTemp) start_seconds = std::min(start_seconds, value);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
      ASSERT_EQ(now, new_digest);
      ASSERT_EQ(names, (std::set<std::string>{"big.dat"}));
      continue;
    }
    ASSERT_EQ(WTERMSIG(status), SIGKILL);
    ++kills;

    ASSERT_TRUE(now.has_value()) << "the target is missing or unreadable";
    const bool is_old = *now == old_digest;
    const bool is_new = *now == new_digest;
    ASSERT_TRUE(is_old || is_new) << "the target holds neither version (" << now->size << " bytes)";
    for (const auto& name : names) {
      EXPECT_TRUE(name == "big.dat" || name == "big.dat.pth") << "left behind: " << name;
    }
    // The new version only ever arrives by the swap, which takes the
    // temporary file's name away.
    Phase phase = kSwapped;
    if (is_old) {
      phase = !temp_state.exists ? kStart : temp_state.size < new_digest.size ? kBlockLoop : kFlush;
      EXPECT_LE(temp_state.size, new_digest.size);
    } else {
      EXPECT_FALSE(temp_state.exists) << "the new version is in place, yet its temporary file remains";
    }
    ++left[phase][is_new ? 1 : 0];

    // The next run patches the old version or finds the new one patched,
    // replacing a leftover temporary file on the way.
    const int next = ts::WaitForTool(ts::StartTool(bdfpatch, {patch, target}, out));
    ASSERT_TRUE(WIFEXITED(next));
    EXPECT_EQ(WEXITSTATUS(next), 0);
    EXPECT_EQ(ts::ReadText(out),
              PrintedLines(is_old ? apply::ApplyStatus::Patched : apply::ApplyStatus::AlreadyPatched));
    EXPECT_EQ(DigestOfFile(target), new_digest);
    std::set<std::string> after;
    for (const auto& e : ts::fs::directory_iterator(game)) after.insert(e.path().filename().string());
    EXPECT_EQ(after, (std::set<std::string>{"big.dat"}));
  }
  EXPECT_EQ(kills, wanted_kills) << "too many runs ended before their kill";

  std::ostringstream report;
  report << "kills: " << kills << " (runs finished before the kill: " << finished_first << "; whole run "
         << run_seconds * 1000 << " ms, temporary file after " << start_seconds * 1000 << " ms; seed " << seed << ")\n";
  for (int p = 0; p < kPhases; ++p) {
    report << "  " << kPhaseNames[p] << ": " << left[p][0] + left[p][1] << " (left old " << left[p][0] << ", new "
           << left[p][1] << ")\n";
  }
  std::cout << report.str();
  ::testing::Test::RecordProperty("kills", static_cast<int>(kills));
}

TEST(KilledPatcher, LeavesTheOldOrTheNewVersionAndTheNextRunFinishes) { KillAndRerun(""); }

// Where the new version shares the old one's extents, a kill at any moment
// must leave a whole version just the same.
TEST(KilledPatcher, LeavesAWholeVersionWhereFilesShareExtents) {
  ts::LoopMount xfs(ts::Xfs());
  if (!xfs.mounted()) GTEST_SKIP() << "no file system that shares extents: " << xfs.why();
  KillAndRerun(xfs.path());
}

}  // namespace
