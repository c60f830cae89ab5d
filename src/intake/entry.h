// Program entry: banner, argument checks, and the command sources (the command
// line once, or every command of an options file).
#pragma once
#include <cstdint>

#include "engine/driver.h"

using CommandRunner = CommandEnd (*)(RunContext& run, const char* command);

void print_usage();
// Runs the whole program on `run` (the one context of the process) and
// returns the process's exit code. `run_command` is parse_command in the
// program, a recording runner in tests.
[[nodiscard]] int vantor_main(RunContext& run, int argc, char** argv, CommandRunner run_command);
