// Test-file generators: each makes or updates the local test file (named by
// machine_id) and returns 0 when it is ready, 1 on failure.
#pragma once
#include <cstdint>

// A size grown by -i past the largest test file ends the run (or refuses
// the command, when -n says in advance that it would).
constexpr const char* INCREMENT_PASSES_LIMIT =
    "ERROR: -i increment makes the file size exceed 1t (1099511627776 bytes)\n";
// What a generator returns when it stopped at that limit, after the message.
constexpr std::uint16_t SIZE_LIMIT_REACHED = 2;

// Adds `increment` to `size`; prints INCREMENT_PASSES_LIMIT and leaves
// `size` alone when the sum would pass MAX_FILE_SIZE.
[[nodiscard]] bool grow_file_size(std::uint64_t& size);

[[nodiscard]] std::uint16_t gen_user_file();
[[nodiscard]] std::uint16_t gen_pattern_file();
[[nodiscard]] std::uint16_t gen_pattern_range();
[[nodiscard]] std::uint16_t gen_random_file();
[[nodiscard]] std::uint16_t gen_random_range();
[[nodiscard]] std::uint16_t write_random_file(std::uint64_t size);
