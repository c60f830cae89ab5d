// Test-file generators: each makes or updates the local test file (named by
// machine_id) and returns 0 when it is ready, 1 on failure.
#pragma once
#include <cstdint>

std::uint16_t gen_user_file();
std::uint16_t gen_pattern_file();
std::uint16_t gen_pattern_range();
std::uint16_t gen_random_file();
std::uint16_t gen_random_range();
std::uint16_t write_random_file(std::uint32_t size);
