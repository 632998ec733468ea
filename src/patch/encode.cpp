#include "patch/encode.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

#include "patch/block_parse.h"
#include "patch/chunk_matches.h"
#include "patch/content_hash.h"
#include "patch/quick_block.h"
#include "patch/source_chunks.h"
#include "patch/version_record.h"

namespace patch {
namespace {

// Matches are followed this far past the bytes a block may write, so every
// copy it could make is seen at its full record length.
constexpr std::size_t kLookahead = kMaxRecordLength + 1;
// The shortest match that counts a new byte as copied when a block's end is
// placed (BlockEnds counts, per chunk, the bytes no such match covers). In
// the middle of data a copy costs its record and the next data record's
// header, 7 + 3 bytes: a match of 12 saves 2 there, a shorter one at most 1.
constexpr std::uint32_t kCounts = 12;
// A block may end any amount early, but later blocks win the bytes back at
// no more than a record's length each: if the content moves forward again,
// that takes many blocks, each sending again what it cannot reach. So a
// block ends early only where at least 1 / kShrinkPrice of what it leaves
// is better copied from the next chunk.
constexpr std::size_t kShrinkPrice = 2;
// What one more block costs at least: an empty one is a BlockEnd and a trailer.
constexpr std::size_t kBlockCost = 1 + kTrailerSize;

// The new file from some position on, read as far ahead as asked.
class NewWindow {
 public:
  NewWindow(ByteSource& file, ContentHash& hash) : file_(file), hash_(hash) {}

  // Reads until the window holds the file up to `to`, or its end. False
  // when a read fails.
  bool FillTo(std::uint64_t to) {
    while (!ended_ && at_ + size_ < to && size_ < bytes_.size()) {
      const auto got = file_.Read(std::span(bytes_).subspan(size_));
      if (!got) return false;
      hash_.Update(Bytes(bytes_).subspan(size_, *got));
      size_ += *got;
      // A source fills what it is given, short only at its end.
      ended_ = size_ < bytes_.size();
    }
    return true;
  }
  // Forgets the bytes before `position`.
  void DropBefore(std::uint64_t position) {
    const std::size_t gone = static_cast<std::size_t>(position - at_);
    std::memmove(bytes_.data(), bytes_.data() + gone, size_ - gone);
    size_ -= gone;
    at_ = position;
  }
  Bytes bytes() const { return Bytes(bytes_).first(size_); }
  std::uint64_t at() const { return at_; }
  std::uint64_t end() const { return at_ + size_; }
  // The file ends where the window does.
  bool ended() const { return ended_; }

 private:
  ByteSource& file_;
  ContentHash& hash_;
  std::vector<std::uint8_t> bytes_ = std::vector<std::uint8_t>(kLongestBlock + kLookahead);
  std::uint64_t at_ = 0;
  std::size_t size_ = 0;
  bool ended_ = false;
};

// Where the block that starts at `begin` should end: where the new bytes
// stop coming from its own chunk and start coming from the next one. Counts,
// for each possible end, the bytes left uncopied before it (by this chunk)
// and after it (by the next), plus what the block's end costs and the price
// of ending early; ties go to the end nearest a whole 1 MiB block, so
// unmoved content keeps its place.
class BlockEnds {
 public:
  std::uint64_t Choose(const ChunkMatches& own, const ChunkMatches& next, std::uint64_t begin, std::uint64_t limit,
                       bool file_ends_at_limit) {
    const std::size_t n = static_cast<std::size_t>(limit - begin);
    // Missed writes every place.
    own_missed_.resize(n + 1);
    next_missed_.resize(n + 1);
    Missed(own, begin, n, own_missed_);
    Missed(next, begin, n, next_missed_);
    std::size_t best = 0;
    std::uint64_t best_cost = ~std::uint64_t{0};
    std::size_t best_distance = 0;
    for (std::size_t b = 0; b <= n; ++b) {
      std::uint64_t cost = own_missed_[b] + (next_missed_[n] - next_missed_[b]);
      // A BlockEnd, and the risk of ending early.
      if (b < kBlockSize) cost += 1 + (kBlockSize - b) / kShrinkPrice;
      if (b < n || !file_ends_at_limit) cost += kBlockCost;
      const std::size_t distance = b > kBlockSize ? b - kBlockSize : kBlockSize - b;
      if (cost < best_cost || (cost == best_cost && distance < best_distance)) {
        best = b, best_cost = cost, best_distance = distance;
      }
    }
    return begin + best;
  }

 private:
  // missed[i]: how many of the first i bytes from `begin` no match of
  // kCounts bytes or more covers.
  static void Missed(const ChunkMatches& matches, std::uint64_t begin, std::size_t n,
                     std::vector<std::uint32_t>& missed) {
    std::size_t reach = 0;
    missed[0] = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const ChunkMatch& m = matches.at(begin + i);
      if (m.length >= kCounts) reach = std::max<std::size_t>(reach, i + m.length);
      missed[i + 1] = missed[i] + (i < reach ? 0 : 1);
    }
  }

  std::vector<std::uint32_t> own_missed_;
  std::vector<std::uint32_t> next_missed_;
};

}  // namespace

MakeStatus MakePatch(std::uint64_t old_size, ByteSource& old_file, ByteSource& new_file, PatchSink& patch,
                     const MakeOptions& options) {
  VersionRecord record;
  record.old_size = old_size;
  std::array<std::uint8_t, kHeaderSize> header;
  // Written now for its size and again at the end, with both hashes.
  WriteHeader(record, header);
  if (!patch.Write(header)) return MakeStatus::WriteFailed;

  auto run = [&](std::size_t count, const std::function<void(std::size_t)>& task) {
    if (options.run_tasks && count > 1) {
      options.run_tasks(count, task);
    } else {
      for (std::size_t i = 0; i < count; ++i) task(i);
    }
  };

  ContentHash old_hash, new_hash;
  auto chunk = std::make_unique<std::array<std::uint8_t, kBlockSize>>();
  std::uint64_t old_left = old_size;
  std::size_t filled = 0;  // bytes of the old file in `chunk`
  // The next chunk of the old file, zeros past its end.
  // A file that ends short of its size has changed while being read.
  auto read_chunk = [&]() {
    filled = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, old_left));
    const auto got = ReadChunk(old_file, *chunk, &old_hash, filled);
    if (!got || *got != filled) return false;
    old_left -= filled;
    return true;
  };

  NewWindow window(new_file, new_hash);
  // Chunk k's and chunk k + 1's, for block k.
  auto own_index = std::make_unique<ChunkIndex>();
  auto next_index = std::make_unique<ChunkIndex>();
  ChunkMatches own, next;
  BlockEnds ends;
  BlockParser parser;
  QuickBlock quick;
  Buffer records;
  records.reserve(kLongestBlock + kLongestBlock / kMaxRecordLength * kDataCost + 16);

  std::uint64_t begin = 0;
  std::uint64_t k = 0;  // the block, and the chunk `own_index` holds
  if (!window.FillTo(kLongestBlock + kLookahead)) return MakeStatus::NewReadFailed;
  // An empty new file is a patch without blocks.
  if (window.end() > 0) {
    if (!read_chunk()) return MakeStatus::OldReadFailed;
    own_index->Reset(*chunk, filled);
  }
  while (window.end() > begin) {
    const std::uint64_t limit = std::min<std::uint64_t>(begin + kLongestBlock, window.end());
    const bool file_ends_at_limit = window.ended() && limit == window.end();
    const Bytes bytes = window.bytes();
    const std::uint64_t bytes_at = window.at();
    const std::uint8_t* block_bytes = bytes.data() + (begin - bytes_at);
    // The next chunk is read (and its chains built) beside this block's search.
    bool next_read = false;
    auto read_next = [&] {
      next_read = read_chunk();
      if (next_read) next_index->Reset(*chunk, filled);
    };
    records.clear();
    std::uint64_t end = begin + kBlockSize;
    // A block that holds its chunk at the same offsets but for a few short
    // changes is written from the comparison alone, and ends where it
    // always would.
    if (limit - begin >= kBlockSize && quick.Encode(own_index->chunk(), block_bytes, records)) {
      read_next();
    } else {
      // Past OLD's end every chunk is zeros, and blocks keep to whole MiB.
      const bool both_past_old = k * kBlockSize >= old_size;
      if (!own_index->built()) {
        run(2, [&](std::size_t i) { i == 0 ? own_index->Build() : read_next(); });
        if (!next_read) return MakeStatus::OldReadFailed;
      }
      const std::size_t prepare = next_read && (both_past_old || next_index->built()) ? 0 : 1;
      own.Reset(begin, limit);
      run(prepare + own.pieces(), [&](std::size_t i) {
        if (i >= prepare) {
          own.SearchPiece(i - prepare, *own_index, bytes, bytes_at);
          return;
        }
        if (!next_read) read_next();
        if (next_read && !both_past_old) next_index->Build();
      });
      if (!next_read) return MakeStatus::OldReadFailed;
      if (both_past_old) {
        end = file_ends_at_limit ? limit : std::min(limit, begin + kBlockSize);
      } else {
        // The next chunk is looked at only where this one has no long match:
        // enough to place the block's end.
        next.Reset(begin, limit);
        run(next.pieces(), [&](std::size_t i) { next.SearchPiece(i, *next_index, bytes, bytes_at, &own); });
        end = ends.Choose(own, next, begin, limit, file_ends_at_limit);
      }
      parser.Parse(own, block_bytes, begin, end, records);
    }
    if (!next_read) return MakeStatus::OldReadFailed;
    // A block short of 1 MiB stops at a BlockEnd; a longer one by its size.
    if (end - begin < kBlockSize) records.push_back(BlockEnd);
    records.insert(records.end(), kTrailerSize, 0);
    if (!patch.Write(records)) return MakeStatus::WriteFailed;

    begin = end;
    ++k;
    std::swap(own_index, next_index);
    window.DropBefore(begin);
    if (!window.FillTo(begin + kLongestBlock + kLookahead)) return MakeStatus::NewReadFailed;
    if (options.progress) options.progress(begin);
  }
  // The blocks may have stopped short of OLD's end; its hash covers it all.
  while (old_left > 0) {
    if (!read_chunk()) return MakeStatus::OldReadFailed;
  }
  record.new_size = new_hash.size();
  record.old_hash = old_hash.Final();
  record.new_hash = new_hash.Final();
  WriteHeader(record, header);
  if (!patch.RewriteHeader(header)) return MakeStatus::WriteFailed;
  return MakeStatus::Ok;
}

}  // namespace patch
