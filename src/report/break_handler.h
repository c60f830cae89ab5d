// Ctrl-C, SIGTERM and SIGHUP: show a notice and set break_flag; the driver
// acts on the flag.
#pragma once
#include <cstdint>

void install_break_handler();
void break_handler(std::uint16_t sig_arg, std::uint16_t sig_number);
