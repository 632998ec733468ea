// One patch step with the lines the player reads about it, in the order the
// log shows them: the wait's line as the wait begins, the outcome's lines
// once the step is over, then the files still held (which the outcome
// lists). The window runs every
// patch step through here; the file layer's tests, which need no window,
// do too.
#pragma once

#include <functional>
#include <string>

#include "apply/apply_patch.h"
#include "patch/decode.h"

namespace patcher {

// `log_line` logs one line at once; `shown` hears the step's progress as
// the window's bar does.
[[nodiscard]] apply::ApplyOutcome ApplyPatchStep(const std::string& patch_path, const std::string& target_path,
                                                 const std::function<void(const std::string&)>& log_line,
                                                 const patch::Progress& shown = {});

}  // namespace patcher
