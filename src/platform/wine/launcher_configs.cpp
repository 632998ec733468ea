// wine/: finding the game under Wine on Linux (prefixes, launchers, registry, drive letters, the running game).
#include "platform/wine/launcher_configs.h"

#include <nlohmann/json.hpp>

#include "platform/wine/yaml_scalar.h"

namespace platform::wine {
namespace {

// Only absolute paths name a folder wherever the program starts.
std::optional<std::string> Absolute(std::optional<std::string> path) {
  if (!path || path->empty() || path->front() != '/' || path->find('\0') != std::string::npos) return std::nullopt;
  return path;
}

// "~" and "~/..." name the home folder, as Lutris (Python's expanduser) and
// Heroic read them; "~name" is left alone.
std::optional<std::string> InHome(std::optional<std::string> path, const std::string& home) {
  if (path && !home.empty() && (*path == "~" || path->starts_with("~/"))) path->replace(0, 1, home);
  return path;
}

}  // namespace

std::optional<std::string> LutrisGamePrefix(std::string_view yaml_text, const std::string& home) {
  return Absolute(InHome(ReadYamlScalar(yaml_text, {"game", "prefix"}), home));
}

std::optional<std::string> BottlesCustomPath(std::string_view yaml_text) {
  return Absolute(ReadYamlScalar(yaml_text, {"custom_bottles_path"}));
}

std::vector<std::string> HeroicWinePrefixes(std::string_view json_text, const std::string& home) {
  // Without exceptions: damaged text comes back as a discarded value.
  const nlohmann::json root = nlohmann::json::parse(json_text.begin(), json_text.end(), nullptr, false);
  std::vector<std::string> prefixes;
  if (!root.is_object()) return prefixes;
  for (const auto& [app, settings] : root.items()) {
    if (!settings.is_object()) continue;  // "version", "explicit"
    const auto prefix = settings.find("winePrefix");
    if (prefix == settings.end() || !prefix->is_string()) continue;
    if (auto path = Absolute(InHome(prefix->get<std::string>(), home))) prefixes.push_back(std::move(*path));
  }
  return prefixes;
}

}  // namespace platform::wine
