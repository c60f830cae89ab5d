// Ctrl-C, SIGTERM and SIGHUP: show a notice and set break_flag; the driver
// acts on the flag.
#pragma once
#include <csignal>
#include <cstdint>

// Set by the handler, read afresh by the driver at every test. Global because
// a signal handler can reach nothing else.
extern volatile std::sig_atomic_t break_flag;

struct RunContext;

// The handler's notice takes its form (screen or text) from the run's settings.
void install_break_handler(const RunContext& run);
void break_handler(std::uint16_t sig_arg, std::uint16_t sig_number);
