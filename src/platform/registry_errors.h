// The words for a registry value that holds something other than text:
// the same on Windows, from the registry itself, and under Wine, from a
// registry file or a running wineserver, since the player sees them.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// "Invalid data type for 'NAME'". Appended to one string rather than built
// as "'" + name + "'": inserting in front of a temporary makes GCC 12 warn
// of an overlapping copy that cannot happen.
inline std::string InvalidDataTypeMessage(std::string_view value_name) {
  constexpr std::string_view kText = "Invalid data type for ";
  std::string message;
  message.reserve(kText.size() + value_name.size() + 2);
  message.append(kText).append(1, '\'').append(value_name).append(1, '\'');
  return message;
}

}  // namespace platform
