// The switch parser: runs one command.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/driver.h"

// Runs one command of the run: its log, its switches and its test.
[[nodiscard]] CommandEnd parse_command(RunContext& run, const char* command);
// What parse_number made of a text.
enum class NumberResult {
  ok,            // *value holds the number
  not_a_number,  // nothing stored
  too_large,     // a number above the limit, or beyond 64 bits: nothing stored
};
// Digits with an optional k/K (2^10), m/M (2^20), g/G (2^30) or t/T (2^40)
// after them, ended by the end, a blank, a tab or a line feed, no larger
// than `limit`. Nothing ever wraps.
[[nodiscard]] NumberResult parse_number(const char* text, std::uint64_t limit,
                                        std::uint64_t* value);

// The part of parse_command between the log setup and the test run: the switch
// loop, the echo and the combination checks. The log must be open; true when
// the command may run, false after its first error (through vnt_print). The
// log is left open.
[[nodiscard]] bool parse_switches(RunContext& run, const char* command);

// Where a switch argument ends (see gather_argument). In both a pair of
// hyphens stores one hyphen, and a single hyphen ends the argument.
enum class ArgumentRule {
  word,  // up to a blank, tab, single hyphen or the end
  text,  // up to a single hyphen or the end
};
// Gathers the argument that starts at command[*position] by `rule` into `out`
// (out_size bytes, always NUL-terminated) and moves *position past it. Returns
// false when the argument did not fit; it is then cut, but wholly passed over.
[[nodiscard]] bool gather_argument(const char* command, std::size_t* position, ArgumentRule rule,
                                   char* out, std::size_t out_size);
