// Test-file generators: each makes or updates the local test file of the run
// it is given and says whether the file is ready.
#pragma once
#include <cstdint>

#include "core/settings.h"

struct RunContext;

// A size grown by -i past the largest test file ends the run (or refuses
// the command, when -n says in advance that it would).
constexpr const char* INCREMENT_PASSES_LIMIT =
    "ERROR: -i increment makes the file size exceed 1t (1099511627776 bytes)\n";

// What a generator gives back: size_limit after INCREMENT_PASSES_LIMIT's message.
enum class Made : std::uint8_t { ready, failed, size_limit };

// What of the run a generator reads, and the counts of files made it keeps.
struct TestFileJob {
  const TestSettings& settings;
  const char* name;  // the test file, named by the machine ID
  RunTotals& totals;
  RunContext& run;  // whose panel shows the Creat indicator
};

// Adds `increment` to `size`; prints INCREMENT_PASSES_LIMIT and leaves
// `size` alone when the sum would pass MAX_FILE_SIZE.
[[nodiscard]] bool grow_file_size(std::uint64_t& size, std::uint64_t increment);

[[nodiscard]] Made gen_user_file(const TestFileJob& job);
[[nodiscard]] Made gen_pattern_file(const TestFileJob& job);
[[nodiscard]] Made gen_pattern_range(const TestFileJob& job);
[[nodiscard]] Made gen_random_file(const TestFileJob& job);
[[nodiscard]] Made gen_random_range(const TestFileJob& job);
// Makes the test file `name` of `size` random bytes; false (after its
// message) when it cannot be made whole.
[[nodiscard]] bool write_random_file(RunContext& run, const char* name, std::uint64_t size);
