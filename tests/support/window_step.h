// A patch step with the lines the window logs for it, in the order
// TForm1::ApplyPatch logs them: the wait's line as the wait begins, the
// outcome's lines once the step is over, then the files still held. For the
// tests of the file layer's waits, which need no window.
#pragma once

#include <string>
#include <vector>

#include "apply/apply_patch.h"
#include "main/patch_main.h"
#include "main/player_lines.h"
#include "main/wait_report.h"

namespace testing_support {

struct StepLog {
  std::vector<std::string> lines;
};

// `progress` hears the step's progress as the window's bar would.
[[nodiscard]] inline patcher::PatchResult ApplyPatch(const std::string& patch, const std::string& target, StepLog& log,
                                                     const bdf1::Progress& progress = {}) {
  patcher::WaitReport waiting([&log](const std::string& line) { log.lines.push_back(line); }, progress);
  const apply::ApplyOutcome outcome =
      apply::ApplyPatchFile(patch, target, {.progress = waiting.Progress(), .wait = waiting.Hooks()});
  for (const std::string& line : patcher::OutcomeLines(outcome)) log.lines.push_back(line);
  waiting.LogStillHeld();
  return outcome.Succeeded() ? 0 : -1;
}

}  // namespace testing_support
