// make_patch_seeds FOLDER: writes the patch fuzzer's seed inputs, patches
// made by the patch maker against the fuzzer's old file and the damaged and
// quirky shapes that the decoder's tests use.
#include <cstdio>
#include <string>
#include <vector>

#include "bdfdiff/make_patch.h"
#include "patch/bdf1.h"
#include "patch_fuzz_old.h"

namespace {

using Buffer = std::vector<std::uint8_t>;

struct Builder {
  Buffer bytes;
  explicit Builder(std::size_t header = bdf1::kHeaderSize) : bytes(header, 0) {
    if (header >= 8) {
      const std::uint32_t words[2] = {bdf1::kMagic, static_cast<std::uint32_t>(PatchFuzzOldFile().size())};
      for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(words[i / 4] >> (8 * (i % 4)));
    }
  }
  Builder& U8(std::uint8_t v) { bytes.push_back(v); return *this; }
  Builder& U16(std::uint16_t v) { U8(v & 0xFF); return U8(v >> 8); }
  Builder& U32(std::uint32_t v) { U16(v & 0xFFFF); return U16(v >> 16); }
  Builder& Copy(std::uint32_t offset, std::uint16_t length) { return U8(bdf1::CopyRecord).U32(offset).U16(length); }
  Builder& Data(const std::string& s) {
    U8(bdf1::DataRecord).U16(static_cast<std::uint16_t>(s.size()));
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  Builder& End() { return U8(0x00); }
  Builder& Trailer() { return U16(0); }
};

bool Write(const std::string& path, const Buffer& b) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_patch_seeds FOLDER\n");
    return 2;
  }
  const std::string dir = argv[1];
  const Buffer& old_file = PatchFuzzOldFile();
  auto slice = [&](std::size_t from, std::size_t n) {
    return Buffer(old_file.begin() + static_cast<std::ptrdiff_t>(from),
                  old_file.begin() + static_cast<std::ptrdiff_t>(from + n));
  };
  auto text = [](const std::string& s) { return Buffer(s.begin(), s.end()); };
  auto join = [](std::initializer_list<Buffer> parts) {
    Buffer out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };

  const std::vector<std::pair<std::string, Buffer>> new_files = {
      {"empty", {}},
      {"identical", old_file},
      {"edited", join({slice(0, 700), text("new words"), slice(750, 1500), text("more"), slice(2300, 700)})},
      {"shorter", slice(100, 1000)},
      {"unrelated", text(std::string(300, 'q') + "tavok voice archive")},
      {"two-blocks", join({old_file, Buffer(bdf1::kBlockSize - old_file.size() + 50, 0), text("tail")})},
  };
  bool ok = true;
  for (const auto& [name, new_file] : new_files) {
    ok &= Write(dir + "/bdfdiff-" + name, bdfdiff::MakePatch(old_file, new_file));
  }

  Builder crossing;
  for (int i = 0; i < 16; ++i) crossing.Copy(0, 0xFFFF);
  crossing.Copy(0, 100).Trailer().Copy(0, 4).End().Trailer();
  const std::vector<std::pair<std::string, Buffer>> shapes = {
      {"quirk-record-crossing-1mib", crossing.bytes},
      {"quirk-no-trailer", Builder().Copy(10, 20).Data("abc").End().bytes},
      {"quirk-blockend-only", Builder().End().Trailer().End().Trailer().bytes},
      {"quirk-empty-data-record", Builder().Data("").Copy(2990, 40).End().Trailer().bytes},
      {"damaged-short-header", Builder(100).bytes},
      {"damaged-copy-operands-cut", Builder().U8(bdf1::CopyRecord).U16(1).U8(0).bytes},
      {"damaged-copy-past-chunk", Builder().Copy(0xFFFFF, 2).End().Trailer().bytes},
      {"damaged-copy-offset-huge", Builder().Copy(0xFFFFFFFF, 1).End().Trailer().bytes},
      {"damaged-data-length-cut", Builder().U8(bdf1::DataRecord).U8(5).bytes},
      {"damaged-data-past-end", Builder().U8(bdf1::DataRecord).U16(5).U8(1).U8(2).bytes},
      {"damaged-second-block", Builder().Data("ok").End().Trailer().Copy(0x100000, 1).bytes},
  };
  for (const auto& [name, bytes] : shapes) ok &= Write(dir + "/" + name, bytes);
  return ok ? 0 : 1;
}
