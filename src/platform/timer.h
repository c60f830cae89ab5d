// The interval clock: nanoseconds on a monotonic clock, for timing each read
// and write of a copy. Unlike the time of day it never steps, never restarts
// at midnight and resolves far below one hundredth of a second. Inline,
// because a copy with 1-byte blocks reads it four times per byte.
#pragma once
#include <time.h>

#include <cstdint>

// CLOCK_MONOTONIC is served from the vDSO without a system call; the raw
// clock measures no better for intervals this short (bench/clock_bench).
[[nodiscard]] inline std::uint64_t interval_ns() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(now.tv_nsec);
}
