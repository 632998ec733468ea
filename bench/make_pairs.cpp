// Writes the benchmark's file pairs into a folder, the same bytes on every
// run for a given seed:
//   a.old  512 MiB random           a.new  200 replacements of 1 to 64 KiB
//   b.new  a.new with inserts and deletes in its last 4 MiB, 8 MiB appended
//   c.old  16 MiB text-like         c.new  5,000 edits of 1 to 200 bytes
//   d.old  200 MiB random           d.new  200 MiB random, unrelated
// (pair b's old file is a.old; pair d's patch is about 200 MiB, for memory).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/file_contents.h"

namespace {

using testing_support::WriteBytes;

using Buffer = std::vector<std::uint8_t>;
constexpr std::size_t KiB = 1024, MiB = 1024 * KiB;

enum class Kind { Replace, Insert, Delete };
struct Edit {
  std::size_t at;  // offset in the old bytes
  Kind kind;
  std::size_t length;
};

void FillRandom(std::mt19937_64& rng, std::uint8_t* p, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const std::uint64_t v = rng();
    for (int k = 0; k < 8; ++k) p[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
  }
  for (; i < n; ++i) p[i] = static_cast<std::uint8_t>(rng());
}

Buffer Random(std::mt19937_64& rng, std::size_t n) {
  Buffer b(n);
  FillRandom(rng, b.data(), n);
  return b;
}

// Lines of words from a small vocabulary, like a game script.
Buffer TextLike(std::mt19937_64& rng, std::size_t n) {
  static const char* const kWords[] = {"the",     "voice",   "scene",  "tavok", "door",  "night",  "said",   "and",
                                       "of",      "to",      "a",      "she",   "he",    "window", "light",  "rain",
                                       "station", "morning", "letter", "again", "never", "why",    "choice", "flag",
                                       "bgm",     "se",      "wait",   "jump",  "label", "end"};
  Buffer b;
  b.reserve(n + 64);
  while (b.size() < n) {
    const int words = 3 + static_cast<int>(rng() % 12);
    for (int w = 0; w < words; ++w) {
      const char* word = kWords[rng() % std::size(kWords)];
      b.insert(b.end(), word, word + std::char_traits<char>::length(word));
      b.push_back(w + 1 < words ? ' ' : '.');
    }
    b.push_back('\r');
    b.push_back('\n');
  }
  b.resize(n);
  return b;
}

// `count` edits that do not overlap, placed in [from, to) of the old bytes.
std::vector<Edit> PlaceEdits(std::mt19937_64& rng, std::size_t from, std::size_t to, int count, std::size_t min_len,
                             std::size_t max_len, bool sizes_change) {
  std::vector<Edit> edits;
  const std::size_t slot = (to - from) / static_cast<std::size_t>(count);
  for (int i = 0; i < count; ++i) {
    const std::size_t length = min_len + rng() % (max_len - min_len + 1);
    const std::size_t room = slot > length ? slot - length : 1;
    const std::size_t at = from + static_cast<std::size_t>(i) * slot + rng() % room;
    const Kind kind = sizes_change ? static_cast<Kind>(rng() % 3) : Kind::Replace;
    edits.push_back({at, kind, length});
  }
  return edits;
}

// Applies sorted, non-overlapping edits; new bytes come from `fresh`.
Buffer Apply(const Buffer& old_bytes, const std::vector<Edit>& edits, const std::function<Buffer(std::size_t)>& fresh) {
  Buffer out;
  out.reserve(old_bytes.size() + old_bytes.size() / 16);
  std::size_t pos = 0;
  for (const Edit& e : edits) {
    out.insert(out.end(), old_bytes.begin() + static_cast<std::ptrdiff_t>(pos),
               old_bytes.begin() + static_cast<std::ptrdiff_t>(e.at));
    pos = e.at;
    if (e.kind != Kind::Delete) {
      const Buffer bytes = fresh(e.length);
      out.insert(out.end(), bytes.begin(), bytes.end());
    }
    if (e.kind != Kind::Insert) pos += e.length;
  }
  out.insert(out.end(), old_bytes.begin() + static_cast<std::ptrdiff_t>(pos), old_bytes.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_pairs FOLDER SEED\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::mt19937_64 rng(std::strtoull(argv[2], nullptr, 10));
  auto random_bytes = [&](std::size_t n) { return Random(rng, n); };
  auto text_bytes = [&](std::size_t n) { return TextLike(rng, n); };

  const Buffer a_old = Random(rng, 512 * MiB);
  const Buffer a_new = Apply(a_old, PlaceEdits(rng, 0, a_old.size(), 200, 1 * KiB, 64 * KiB, false), random_bytes);
  if (!WriteBytes(dir + "/a.old", a_old) || !WriteBytes(dir + "/a.new", a_new)) return 1;

  Buffer b_new =
      Apply(a_new, PlaceEdits(rng, a_new.size() - 4 * MiB, a_new.size(), 32, 1, 64 * KiB, true), random_bytes);
  const Buffer tail = Random(rng, 8 * MiB);
  b_new.insert(b_new.end(), tail.begin(), tail.end());
  if (!WriteBytes(dir + "/b.new", b_new)) return 1;

  const Buffer c_old = TextLike(rng, 16 * MiB);
  const Buffer c_new = Apply(c_old, PlaceEdits(rng, 0, c_old.size(), 5000, 1, 200, true), text_bytes);
  if (!WriteBytes(dir + "/c.old", c_old) || !WriteBytes(dir + "/c.new", c_new)) return 1;

  if (!WriteBytes(dir + "/d.old", Random(rng, 200 * MiB)) || !WriteBytes(dir + "/d.new", Random(rng, 200 * MiB))) {
    return 1;
  }
  return 0;
}
