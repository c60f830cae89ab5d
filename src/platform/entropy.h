// Random bits from the system's random source.
#pragma once
#include <cstdint>

// 32 bits from getrandom; false when the source cannot be read.
[[nodiscard]] bool system_random32(std::uint32_t* bits);

// Tests only (no switch or variable reaches it): every later draw gives `bits`,
// so a run's bytes, sizes and blocks repeat for a golden comparison.
void fix_system_random32_for_tests(std::uint32_t bits);
