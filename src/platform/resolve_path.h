// Finding names as Windows finds them: a name matches a folder entry that
// differs from it only in letter case.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// True when two UTF-8 names are equal apart from letter case (ASCII,
// Latin-1, Greek, Cyrillic and full-width Latin letters).
bool NamesEqualIgnoringCase(std::string_view a, std::string_view b);

// `path` with each component that exists on disk only under another letter
// case replaced by its name there. An exact match wins; the first component
// that cannot be found, and everything after it, stays as given. Only "/"
// separates components; "*" and "?" are plain characters.
std::string ResolvePath(const std::string& path);

}  // namespace platform
