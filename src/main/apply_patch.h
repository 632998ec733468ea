// Bringing one game file to its new version with one bdf1 patch file.
#pragma once

#include <string>

#include "main/log_sink.h"
#include "patch/decode.h"

// 0 for success, -1 for failure; callers test for a negative value.
using PatchResult = int;

// Applies `patch_path` to `target_path`, logging every outcome to `log`.
// The target is either left as it was or replaced whole by its new version.
// `progress` (when set) hears, at least once per MiB, how many patch bytes
// are used up of the patch's size, so a window can show it and stay live.
PatchResult ApplyPatch(const std::string& patch_path, const std::string& target_path, LogSink& log,
                       const bdf1::Progress& progress = {});

// Deletes the plain files that match `path` (read-only ones included).
// True when nothing matched or every match was deleted.
bool ForceDeleteFile(const std::string& path);
