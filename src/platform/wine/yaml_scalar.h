// wine/: finding the game under Wine on Linux (prefixes, launchers, registry, drive letters, the running game).
// One value out of a YAML document, read with libyaml and strictly: the
// document must parse in full, and the value must be a plain text scalar.
// Pure: text in, text out.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::wine {

// The text scalar reached from the document's root mapping through the
// mapping keys `keys`, in order. Nothing when the text is no single well
// formed document, a key along the way is missing or given twice, or the
// value is no text (a mapping, a list, an alias, a tagged or null value).
std::optional<std::string> ReadYamlScalar(std::string_view text, const std::vector<std::string_view>& keys);

}  // namespace platform::wine
