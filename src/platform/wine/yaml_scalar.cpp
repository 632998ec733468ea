// wine/: finding the game under Wine on Linux (prefixes, launchers, registry, drive letters, the running game).
#include "platform/wine/yaml_scalar.h"

#include <yaml.h>

#include <cstring>

namespace platform::wine {
namespace {

// Launchers write a few levels at most; the limit keeps a hostile file from
// exhausting the stack here (libyaml itself keeps its nesting on the heap).
constexpr int kMaxDepth = 32;

// libyaml's parser and its current event, each released on every path.
class Events {
 public:
  explicit Events(std::string_view text) {
    ready_ = yaml_parser_initialize(&parser_) != 0;
    if (!ready_) return;
    // libyaml refuses a null buffer, which an empty view may have.
    static constexpr unsigned char kNoText[] = "";
    const auto* input = text.empty() ? kNoText : reinterpret_cast<const unsigned char*>(text.data());
    yaml_parser_set_input_string(&parser_, input, text.size());
    yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
  }
  ~Events() {
    Release();
    if (ready_) yaml_parser_delete(&parser_);
  }
  Events(const Events&) = delete;
  Events& operator=(const Events&) = delete;

  // Moves to the next event; false at a syntax error.
  bool Next() {
    Release();
    if (!ready_ || yaml_parser_parse(&parser_, &event_) == 0) return false;
    has_event_ = true;
    return true;
  }
  bool Is(yaml_event_type_t type) const { return has_event_ && event_.type == type; }
  const yaml_event_t& event() const { return event_; }

 private:
  void Release() {
    if (has_event_) yaml_event_delete(&event_);
    has_event_ = false;
  }

  yaml_parser_t parser_;
  yaml_event_t event_;
  bool ready_ = false;
  bool has_event_ = false;
};

using Keys = std::vector<std::string_view>;

std::string_view ScalarText(const yaml_event_t& event) {
  return {reinterpret_cast<const char*>(event.data.scalar.value), event.data.scalar.length};
}

// A scalar that is text: untagged or tagged as a string, and for a plain
// (unquoted) one, not a null.
std::optional<std::string> TextOf(const yaml_event_t& event) {
  const auto* tag = reinterpret_cast<const char*>(event.data.scalar.tag);
  if (tag && std::strcmp(tag, YAML_STR_TAG) != 0 && std::strcmp(tag, "!") != 0) return std::nullopt;
  const std::string_view text = ScalarText(event);
  if (event.data.scalar.style == YAML_PLAIN_SCALAR_STYLE && !tag &&
      (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL")) {
    return std::nullopt;
  }
  return std::string(text);
}

class Walker {
 public:
  explicit Walker(std::string_view text) : events_(text) {}

  std::optional<std::string> Find(const Keys& keys) {
    if (!events_.Next() || !events_.Is(YAML_STREAM_START_EVENT) || !events_.Next()) return std::nullopt;
    if (events_.Is(YAML_STREAM_END_EVENT)) return std::nullopt;  // an empty file
    if (!events_.Is(YAML_DOCUMENT_START_EVENT) || !events_.Next()) return std::nullopt;
    std::optional<std::string> found;
    if (!Node(0, keys.begin(), keys.end(), &found)) return std::nullopt;
    // One document, then the end of the stream.
    if (!events_.Next() || !events_.Is(YAML_DOCUMENT_END_EVENT)) return std::nullopt;
    if (!events_.Next() || !events_.Is(YAML_STREAM_END_EVENT)) return std::nullopt;
    return found;
  }

 private:
  // Consumes the node whose first event is the current one. `want`, when
  // not null, receives the scalar at the end of the keys [key, end).
  bool Node(int depth, Keys::const_iterator key, Keys::const_iterator end, std::optional<std::string>* want) {
    if (depth > kMaxDepth) return false;
    const yaml_event_t& event = events_.event();
    switch (event.type) {
      case YAML_SCALAR_EVENT:
        if (want && key == end) *want = TextOf(event);
        return true;
      case YAML_ALIAS_EVENT: return true;
      case YAML_SEQUENCE_START_EVENT:
        for (;;) {
          if (!events_.Next()) return false;
          if (events_.Is(YAML_SEQUENCE_END_EVENT)) return true;
          if (!Node(depth + 1, end, end, nullptr)) return false;
        }
      case YAML_MAPPING_START_EVENT: return Mapping(depth, key, end, want);
      default: return false;
    }
  }

  bool Mapping(int depth, Keys::const_iterator key, Keys::const_iterator end, std::optional<std::string>* want) {
    bool seen = false;
    for (;;) {
      if (!events_.Next()) return false;
      if (events_.Is(YAML_MAPPING_END_EVENT)) return true;
      bool match = false;
      if (events_.Is(YAML_SCALAR_EVENT)) {
        match = want && key != end && ScalarText(events_.event()) == *key;
      } else if (!Node(depth + 1, end, end, nullptr)) {
        return false;
      }
      if (match && seen) return false;  // a key given twice: which one counts is unclear
      seen = seen || match;
      if (!events_.Next()) return false;
      if (!Node(depth + 1, match ? key + 1 : end, end, match ? want : nullptr)) return false;
    }
  }

  Events events_;
};

}  // namespace

std::optional<std::string> ReadYamlScalar(std::string_view text, const Keys& keys) { return Walker(text).Find(keys); }

}  // namespace platform::wine
