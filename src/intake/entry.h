// Program entry: banner, argument checks, and the command sources (the command
// line once, or every command of an options file).
#pragma once
#include <cstdint>

using CommandRunner = std::int16_t (*)(const char* command);

void print_usage();
// Runs the whole program and returns the process's exit code. `run_command`
// is parse_command in the program, a recording runner in tests.
[[nodiscard]] int vantor_main(int argc, char** argv, CommandRunner run_command);
