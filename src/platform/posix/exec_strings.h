// posix/: Linux itself (files, paths, processes, xdg-open), as any program uses it; nothing here knows of Wine.
// The argument and environment lists that execve and posix_spawn take: the
// texts, owned here, and the null-ended array of pointers into them.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace platform::posix {

class ExecStrings {
 public:
  ExecStrings() = default;
  ExecStrings(std::initializer_list<std::string> texts) : texts_(texts) {}
  explicit ExecStrings(std::vector<std::string> texts) : texts_(std::move(texts)) {}

  void Add(std::string text) { texts_.push_back(std::move(text)); }
  // Valid until the next Add.
  char* const* Pointers() {
    pointers_.clear();
    for (std::string& text : texts_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
    return pointers_.data();
  }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};

// This process's environment without the variables named in `names`, so a
// child can be given its own values for them.
ExecStrings EnvironmentWithout(std::initializer_list<std::string_view> names);

}  // namespace platform::posix
