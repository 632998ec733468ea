// The publisher's whole update: from two installations of the game (the
// released one and the new one), the folder the patcher reads, every patch
// in it proved. Everything is written under a hidden folder inside the
// output folder and takes its final name only once all is made and proved,
// so a failed run leaves no file of the update there.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "publish/failure.h"
#include "publish/installation.h"
#include "publish/progress.h"
#include "publish/update_patch.h"

namespace publish {

struct UpdateRequest {
  std::string released;                // the game's folder as released
  std::string fresh;                   // and as it is now
  std::string notes;                   // the release notes
  std::string output;                  // a new or empty folder
  std::vector<std::string> downloads;  // unpacked downloads of the patcher, copied in as they are
  unsigned threads = 1;                // for the patch maker's search
};

struct UpdateOutcome {
  std::vector<FileReport> files;   // the patched game files, in the update's order
  std::optional<Failure> failure;  // set when nothing was published
};

// Checks the request, makes and proves the update in a staging folder inside
// `output` and publishes it there. On a failure `output` is as it was (and
// gone again when the run made it).
UpdateOutcome MakeUpdateFolder(const UpdateRequest& request, Progress& progress);

// The steps of MakeUpdateFolder, each for its own test.

// Makes and proves the update in the existing folder `staging`.
std::optional<Failure> MakeUpdate(const Installation& released, const Installation& fresh, const std::string& notes,
                                  const std::vector<std::string>& downloads, const std::string& staging,
                                  unsigned threads, Progress& progress, std::vector<FileReport>& files);

// Gives every entry of `staging` its name in `output`, then removes
// `staging`. On a failure the entries moved so far are removed again.
std::optional<Failure> Publish(const std::string& staging, const std::string& output);

}  // namespace publish
