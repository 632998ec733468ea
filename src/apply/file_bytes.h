// An open file as a ByteSource, for the decoder's patch and chunk readers.
#pragma once

#include "patch/patch_cursor.h"
#include "platform/files.h"

namespace apply {

class FileBytes final : public patch::ByteSource {
 public:
  explicit FileBytes(platform::File& file) : file_(file) {}
  std::optional<std::size_t> Read(std::span<std::uint8_t> buffer) override { return file_.Read(buffer); }

 private:
  platform::File& file_;
};

}  // namespace apply
