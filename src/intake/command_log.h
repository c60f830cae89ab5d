// Each command's log: the -C and -l pre-scans, the open, the framed header
// and the "INPUT OPTIONS" line; and the echo of the settings.
#pragma once
#include <cstdint>

[[nodiscard]] std::uint16_t open_command_log(const char* command);
void echo_settings();
