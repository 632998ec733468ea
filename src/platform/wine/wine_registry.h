// wine/: finding the game under Wine on Linux (prefixes, launchers, registry, drive letters, the running game).
// Reading one value from the text of a Wine registry file (user.reg), the
// way the game under Wine would find it. Pure: text in, answer out.
#pragma once

#include <string>
#include <string_view>

#include "platform/install_record.h"

namespace platform::wine {

// The value `value_name` of the key `key_path` ("Software\Brax\Tavok8362",
// relative to the file's root) in `user_reg_text`: a Value with the text as
// UTF-8 (possibly empty), NoValue when the key or the value is absent, or an
// Error with its problem. Key and value names
// match case-insensitively. The two string types (also when written as
// hex(1) / hex(2) bytes) give their text up to its first NUL; a value of any
// type without data gives the empty text; any other type holding data, a
// value line of the asked value that cannot be parsed, or text that is not a
// version 2 registry file gives an Error. When the value appears more than
// once, the last one counts, as it does when Wine loads the file.
InstallRecord ReadRegistryValue(std::string_view user_reg_text, std::string_view key_path, std::string_view value_name);

// True when `user_reg_text` starts as a version 2 Wine registry file does.
bool IsWineRegistryText(std::string_view user_reg_text);

}  // namespace platform::wine
