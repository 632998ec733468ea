/*
 * Turns two environment values into a platform list that Qt tries from left to right.
 */
#include "patcher/program/window_system.h"

namespace patcher {

namespace {

// An empty variable counts as unset.
bool Named(const char* value) { return value != nullptr && value[0] != '\0'; }

}  // namespace

std::string WindowSystemChoice(const char* qt_qpa_platform, const char* display) {
  if (Named(qt_qpa_platform)) return {};
  return Named(display) ? "xcb;wayland" : "wayland;xcb";
}

}  // namespace patcher
