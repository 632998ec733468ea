/*
 * Applies one patch file and logs the outcome, with one WaitReport supplying both the progress
 * callback and the wait hooks.
 */
#include "patcher/patch_step.h"

#include "words/player_lines.h"
#include "patcher/wait_report.h"

namespace patcher {

apply::ApplyOutcome ApplyPatchStep(const std::string& patch_path, const std::string& target_path,
                                   const std::function<void(const std::string&)>& log_line,
                                   const patch::Progress& shown) {
  // Has to outlive the apply call, which is handed its callbacks.
  WaitReport waiting(log_line, shown);
  const apply::ApplyOutcome outcome =
      apply::ApplyPatchFile(patch_path, target_path, {.progress = waiting.Progress(), .wait = waiting.Hooks()});
  for (const std::string& line : words::OutcomeLines(outcome)) log_line(line);
  // Runs after success as well as failure; an empty list logs nothing.
  for (const std::string& path : outcome.still_held) log_line(words::StillHeldLine(path));
  return outcome;
}

}  // namespace patcher
