// One command's test run.
#pragma once
#include <cstdint>

#include "report/run_context.h"

// How a command ends: done (its tests ran; failures in continue mode count in
// failure_seen), failed (an ERROR ended it), stopped (a stop signal came: the
// end lines are written and the process ends now), or aborted (the log
// failed, its ERROR printed: the process ends now with exit code 1).
enum class CommandEnd { done, failed, stopped, aborted };

[[nodiscard]] CommandEnd vnt_test(RunContext& run);
class HeldDir;
// Writes and removes a probe file at `path`; within `dir` when one is held.
// False (after its message) when the destination does not take it.
[[nodiscard]] bool vnt_probe(const char* path, const HeldDir* dir = nullptr);
