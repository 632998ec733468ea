// A whole file's bytes in and out, for tests and for the programs that make
// their inputs (fuzzer seeds, benchmark pairs). Paths are UTF-8 text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "support/utf8_paths.h"

namespace testing_support {

// The bytes of a plain file; nothing for anything else.
inline std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  const std::filesystem::path file = PathOf(path);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return {};
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::filesystem::file_size(file, ec)));
  std::ifstream in(file, std::ios::binary);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// Replaces the file's contents with `bytes`; false when any of it could not
// be written.
inline bool WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(PathOf(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return !out.fail();
}

}  // namespace testing_support
