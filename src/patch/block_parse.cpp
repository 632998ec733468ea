#include "patch/block_parse.h"

#include <algorithm>

namespace patch {
namespace {

constexpr std::uint32_t kNever = 1u << 30;
constexpr std::uint8_t kCopyAfterRecord = 1;
constexpr std::uint8_t kCopyInData = 2;

void PutU16(std::vector<std::uint8_t>& out, std::size_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

}  // namespace

void EmitData(std::vector<std::uint8_t>& records, const std::uint8_t* bytes, std::size_t length) {
  std::size_t piece = length % kMaxRecordLength;
  if (piece == 0) piece = kMaxRecordLength;
  while (length > 0) {
    records.push_back(DataRecord);
    PutU16(records, piece);
    records.insert(records.end(), bytes, bytes + piece);
    bytes += piece;
    length -= piece;
    piece = kMaxRecordLength;
  }
}

void EmitCopy(std::vector<std::uint8_t>& records, std::size_t offset, std::size_t length) {
  while (length > 0) {
    const std::size_t n = std::min(length, kMaxRecordLength);
    records.push_back(CopyRecord);
    PutU16(records, offset & 0xFFFF);
    PutU16(records, offset >> 16);
    PutU16(records, n);
    offset += n;
    length -= n;
  }
}

void BlockParser::Parse(const ChunkMatches& matches, const std::uint8_t* new_bytes, std::uint64_t begin,
                        std::uint64_t end, std::vector<std::uint8_t>& records) {
  const std::size_t n = static_cast<std::size_t>(end - begin);
  // Past 1 MiB of output no record may start: the block ends there by its size.
  const std::size_t last_start = n > kBlockSize ? kBlockSize : n;
  after_record_.resize(n + 1);
  in_data_.resize(n + 1);
  copy_end_.resize(n + 1);
  copies_.resize(n + 1);
  after_record_[n] = in_data_[n] = 0;
  for (std::size_t i = last_start; i < n; ++i) after_record_[i] = kNever;
  for (std::size_t i = n; i-- > last_start;) in_data_[i] = in_data_[i + 1] + 1;

  // Where a copy from here may end, with the cost of the rest from there:
  // only ends cheaper than every nearer one, nearest last, so the cheapest
  // end within reach is the first one that lies within it.
  reach_.clear();
  reach_.push_back({static_cast<std::uint32_t>(n), 0});
  // Where the last search ended: along a match, one place back reaches one
  // place less, so the answer is the same entry or a little above it.
  std::size_t hint = 0;
  for (std::size_t i = last_start; i-- > 0;) {
    const ChunkMatch& m = matches.at(begin + i);
    const std::size_t longest = std::min<std::size_t>({m.length, kMaxRecordLength, n - i});
    std::uint32_t copy = kNever;
    if (longest > 0) {
      const std::size_t farthest = i + longest;
      auto beyond = [&](const Reach& r) { return r.position > farthest; };
      if (hint < reach_.size() && (hint == 0 || beyond(reach_[hint - 1]))) {
        while (hint < reach_.size() && beyond(reach_[hint])) ++hint;
      } else {
        hint = static_cast<std::size_t>(std::partition_point(reach_.begin(), reach_.end(), beyond) - reach_.begin());
      }
      if (hint < reach_.size()) {
        copy = static_cast<std::uint32_t>(kCopyCost) + reach_[hint].cost;
        copy_end_[i] = reach_[hint].position;
      }
    }
    const std::uint32_t more_data = in_data_[i + 1] + 1;
    const std::uint32_t new_data = in_data_[i + 1] + 1 + static_cast<std::uint32_t>(kDataCost);
    std::uint8_t choice = 0;
    in_data_[i] = more_data;
    if (copy < more_data) in_data_[i] = copy, choice |= kCopyInData;
    after_record_[i] = new_data;
    if (copy <= new_data) after_record_[i] = copy, choice |= kCopyAfterRecord;
    copies_[i] = choice;
    while (!reach_.empty() && reach_.back().cost >= after_record_[i]) reach_.pop_back();
    reach_.push_back({static_cast<std::uint32_t>(i), after_record_[i]});
  }

  std::size_t i = 0;
  std::size_t data_from = 0;
  bool in_data = false;
  while (i < n) {
    const bool copy = i < last_start && (copies_[i] & (in_data ? kCopyInData : kCopyAfterRecord)) != 0;
    if (!copy) {
      if (!in_data) data_from = i, in_data = true;
      ++i;
      continue;
    }
    if (in_data) EmitData(records, new_bytes + data_from, i - data_from), in_data = false;
    EmitCopy(records, matches.at(begin + i).offset, copy_end_[i] - i);
    i = copy_end_[i];
  }
  if (in_data) EmitData(records, new_bytes + data_from, n - data_from);
}

}  // namespace patch
