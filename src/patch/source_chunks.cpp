#include "patch/source_chunks.h"

#include <algorithm>
#include <cstring>

namespace patch {

std::optional<std::size_t> FillChunk(ByteSource& source, std::span<std::uint8_t, kChunkSize> chunk, ContentHash* hash,
                                     std::size_t limit) {
  const auto read = source.Read(std::span(chunk).first(std::min(limit, kChunkSize)));
  if (!read) return std::nullopt;
  if (hash) hash->Update(std::span(chunk).first(*read));
  // Only the part the file did not fill needs clearing.
  std::memset(chunk.data() + *read, 0, chunk.size() - *read);
  return read;
}

}  // namespace patch
