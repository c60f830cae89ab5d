// The switch parser: runs one command.
#pragma once
#include <cstddef>
#include <cstdint>

[[nodiscard]] std::int16_t parse_command(const char* command);
// 0 and *value set when the whole text is a number, else 1 and nothing stored.
// Digits with an optional k/K (2^10), m/M (2^20), g/G (2^30) or t/T (2^40)
// after them, ended by the end, a blank, a tab or a line feed.
// NUMBER_OK and *value set when the whole text is a number no larger than
// `limit`; NOT_A_NUMBER, or NUMBER_TOO_LARGE when it is one above `limit`
// (or beyond 64 bits): nothing is stored then, and nothing ever wraps.
constexpr std::uint16_t NUMBER_OK = 0;
constexpr std::uint16_t NOT_A_NUMBER = 1;
constexpr std::uint16_t NUMBER_TOO_LARGE = 2;
[[nodiscard]] std::uint16_t parse_number(const char* text, std::uint64_t limit,
                                         std::uint64_t* value);

// The part of parse_command between the log setup and the test run: the switch
// loop, the echo and the combination checks. The log must be open; the first
// error goes through vnt_print and gives 1. The log is left open.
[[nodiscard]] std::uint16_t parse_switches(const char* command);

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
