// One command's test run.
#pragma once
#include <cstdint>

#include "core/settings.h"

// Per-destination: the write pass of this test failed, so its read pass is skipped.
extern std::uint16_t write_failed[MAX_DESTINATIONS];
// Set once any copy or compare of the process has failed, in continue mode
// too, or a command of an options file ended with an ERROR; the process then
// ends with exit code 1, also when Ctrl-C ends it.
extern std::uint16_t failure_seen;

[[nodiscard]] std::int16_t vnt_test();
class HeldDir;
// Writes and removes a probe file at `path`; within `dir` when one is held.
[[nodiscard]] std::int16_t vnt_probe(const char* path, const HeldDir* dir = nullptr);
