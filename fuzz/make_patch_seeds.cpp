// make_patch_seeds FOLDER: writes the patch fuzzer's seed inputs, patches
// made by the patch maker against the fuzzer's old file and the damaged and
// quirky shapes that the decoder's tests use.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "patch/bdf1.h"
#include "patch_fuzz_old.h"
#include "support/file_contents.h"
#include "support/memory_patch.h"
#include "support/patch_builder.h"

namespace {

using testing_support::Buffer;
using testing_support::PatchBuilder;

// A patch builder for the fuzzer's old file.
PatchBuilder Builder() { return PatchBuilder(static_cast<std::uint32_t>(PatchFuzzOldFile().size())); }

Buffer Text(const std::string& s) { return Buffer(s.begin(), s.end()); }

// A header cut short after `size` bytes.
Buffer ShortHeader(std::size_t size) {
  Buffer bytes = Builder().bytes;
  // Cuts only while `size` is below the length of the builder's bytes; a larger value would pad
  // with zeros instead.
  bytes.resize(size);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_patch_seeds FOLDER\n");
    return 2;
  }
  const std::string dir = argv[1];
  const Buffer& old_file = PatchFuzzOldFile();
  // Takes a start and a length, not an end. Both must stay within the old file's 3000 bytes:
  // slice(2300, 700) stops exactly at its end.
  auto slice = [&](std::size_t from, std::size_t n) {
    return Buffer(old_file.begin() + static_cast<std::ptrdiff_t>(from),
                  old_file.begin() + static_cast<std::ptrdiff_t>(from + n));
  };
  auto join = [](std::initializer_list<Buffer> parts) {
    Buffer out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };

  // In "edited", old bytes 700 to 749 give way to "new words" and 2250 to 2299 to "more".
  // "two-blocks" pads the old file with zeros to 50 bytes past one block, so "tail" lands in the
  // second.
  const std::vector<std::pair<std::string, Buffer>> new_files = {
      {"empty", {}},
      {"identical", old_file},
      {"edited", join({slice(0, 700), Text("new words"), slice(750, 1500), Text("more"), slice(2300, 700)})},
      {"shorter", slice(100, 1000)},
      {"unrelated", Text(std::string(300, 'q') + "tavok voice archive")},
      {"two-blocks", join({old_file, Buffer(patch::kBlockSize - old_file.size() + 50, 0), Text("tail")})},
  };
  bool ok = true;
  for (const auto& [name, new_file] : new_files) {
    // `&=` still runs the write after an earlier failure, so one bad file does not stop the rest.
    ok &= testing_support::WriteBytes(dir + "/bdfdiff-" + name, testing_support::MakePatch(old_file, new_file));
  }

  // Sixteen copies of 65,535 bytes give 1,048,560, 16 short of 1 MiB, so the 100-byte copy starts
  // inside the block and ends 84 past it. That full count ends the block, which is why its trailer
  // follows without an End.
  PatchBuilder crossing = Builder();
  for (int i = 0; i < 16; ++i) crossing.Copy(0, 0xFFFF);
  crossing.Copy(0, 100).Trailer().Copy(0, 4).End().Trailer();
  // Limits are missed narrowly: 0xFFFFF + 2 is one byte past the chunk, and 0xFFFFFFFF + 1 would
  // wrap to 0 in 32-bit arithmetic. Copy(2990, 40) is valid, taking 10 old bytes and 30 of
  // padding.
  const std::vector<std::pair<std::string, Buffer>> shapes = {
      {"quirk-record-crossing-1mib", crossing.bytes},
      {"quirk-no-trailer", Builder().Copy(10, 20).Data(Text("abc")).End().bytes},
      {"quirk-blockend-only", Builder().End().Trailer().End().Trailer().bytes},
      {"quirk-empty-data-record", Builder().Data(Text("")).Copy(2990, 40).End().Trailer().bytes},
      {"damaged-short-header", ShortHeader(100)},
      {"damaged-copy-operands-cut", Builder().U8(patch::CopyRecord).U16(1).U8(0).bytes},
      {"damaged-copy-past-chunk", Builder().Copy(0xFFFFF, 2).End().Trailer().bytes},
      {"damaged-copy-offset-huge", Builder().Copy(0xFFFFFFFF, 1).End().Trailer().bytes},
      {"damaged-data-length-cut", Builder().U8(patch::DataRecord).U8(5).bytes},
      {"damaged-data-past-end", Builder().U8(patch::DataRecord).U16(5).U8(1).U8(2).bytes},
      {"damaged-second-block", Builder().Data(Text("ok")).End().Trailer().Copy(0x100000, 1).bytes},
  };
  for (const auto& [name, bytes] : shapes) ok &= testing_support::WriteBytes(dir + "/" + name, bytes);
  return ok ? 0 : 1;
}
