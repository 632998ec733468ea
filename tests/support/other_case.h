// A name in another case, for the cases that show a name is found as
// Windows finds it, whatever its case.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace testing_support {

inline std::string InUpperCase(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

inline std::string InLowerCase(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace testing_support
