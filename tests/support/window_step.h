// A patch step with the lines the window logs for it (patcher::ApplyPatchStep)
// and its outcome, for the tests of the file layer's waits, which need no
// window.
#pragma once

#include <string>
#include <vector>

#include "apply/apply_patch.h"
#include "patcher/patch_step.h"

namespace testing_support {

struct StepLog {
  std::vector<std::string> lines;
};

// `progress` hears the step's progress as the window's bar would.
[[nodiscard]] inline apply::ApplyOutcome ApplyPatch(const std::string& patch, const std::string& target, StepLog& log,
                                                    const patch::Progress& progress = {}) {
  const auto log_line = [&log](const std::string& line) { log.lines.push_back(line); };
  return patcher::ApplyPatchStep(patch, target, log_line, progress);
}

}  // namespace testing_support
