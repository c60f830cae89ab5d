// Random bits from the system's random source.
#pragma once
#include <cstdint>

// 32 bits from getrandom; false when the source cannot be read.
[[nodiscard]] bool system_random32(std::uint32_t* bits);
