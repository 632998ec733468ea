// wine/: finding the game under Wine on Linux (prefixes, launchers, registry, drive letters, the running game).
// The registry as a running wineserver holds it. While a program of a
// prefix runs, its wineserver writes user.reg back only now and then, so
// the file can be behind; `wine reg query` asks the server itself.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/install_record.h"

namespace platform::wine {

// The prefixes whose wineserver runs for this user, as found once.
class WineServers {
 public:
  // Looks at this user's processes now.
  static WineServers Running();
  bool Serves(const std::string& prefix) const;

 private:
  struct Id {
    unsigned long long device, inode;
  };
  std::vector<Id> folders_;  // the folders the servers hold open
};

// The standard output of `wine reg query HKCU\<key> /v <value>` run against
// `prefix`; nothing when `wine` cannot be started, fails or takes longer
// than `limit`. No shell is involved.
std::optional<std::string> RunRegQuery(const std::string& prefix, std::string_view key, std::string_view value,
                                       std::chrono::milliseconds limit);

// The value `value_name` in that output, its text as reg printed it (in
// Wine's OEM code page, so only ASCII is sure); nothing when the output
// does not show it.
std::optional<InstallRecord> ParseRegQuery(std::string_view output, std::string_view value_name);

}  // namespace platform::wine
