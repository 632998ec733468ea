// make_big_pair OLD NEW: writes a pair of 4 GiB files for the patch maker's
// memory test, streaming, so the writer itself stays small:
//   OLD  4 GiB of random bytes (fixed seed)
//   NEW  OLD with 100 KiB inserted after 1 GiB, 1 MiB deleted at 3 GiB and
//        a 4 KiB replacement every 256 MiB
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

namespace {

constexpr std::uint64_t KiB = 1024, MiB = 1024 * KiB, GiB = 1024 * MiB;

void Fill(std::mt19937_64& rng, std::vector<unsigned char>& b) {
  for (std::size_t i = 0; i < b.size(); i += 8) {
    const std::uint64_t v = rng();
    for (std::size_t k = 0; k < 8 && i + k < b.size(); ++k) b[i + k] = static_cast<unsigned char>(v >> (8 * k));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_big_pair OLD NEW\n");
    return 2;
  }
  std::FILE* old_file = std::fopen(argv[1], "wb");
  std::FILE* new_file = std::fopen(argv[2], "wb");
  if (old_file == nullptr || new_file == nullptr) return 1;
  std::mt19937_64 rng(20240611), fresh(7);
  std::vector<unsigned char> piece(MiB), inserted(100 * KiB), replaced(4 * KiB);
  bool ok = true;
  for (std::uint64_t at = 0; at < 4 * GiB; at += MiB) {
    Fill(rng, piece);
    ok &= std::fwrite(piece.data(), 1, piece.size(), old_file) == piece.size();
    if (at == 3 * GiB) continue;  // deleted
    if (at % (256 * MiB) == 128 * MiB) {
      Fill(fresh, replaced);
      std::copy(replaced.begin(), replaced.end(), piece.begin() + 5000);
    }
    ok &= std::fwrite(piece.data(), 1, piece.size(), new_file) == piece.size();
    if (at == GiB) {
      Fill(fresh, inserted);
      ok &= std::fwrite(inserted.data(), 1, inserted.size(), new_file) == inserted.size();
    }
  }
  ok &= std::fclose(old_file) == 0;
  ok &= std::fclose(new_file) == 0;
  return ok ? 0 : 1;
}
