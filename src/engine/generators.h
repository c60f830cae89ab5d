// Test-file generators: each makes or updates the local test file (named by
// machine_id) and returns 0 when it is ready, 1 on failure.
#pragma once
#include <cstdint>

[[nodiscard]] std::uint16_t gen_user_file();
[[nodiscard]] std::uint16_t gen_pattern_file();
[[nodiscard]] std::uint16_t gen_pattern_range();
[[nodiscard]] std::uint16_t gen_random_file();
[[nodiscard]] std::uint16_t gen_random_range();
[[nodiscard]] std::uint16_t write_random_file(std::uint32_t size);
