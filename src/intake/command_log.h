// Each command's log: the -C and -l pre-scans, the open, the framed header
// and the "INPUT OPTIONS" line; and the echo of the settings.
#pragma once

// True with the log open and its header written; false after the ERROR (on
// the console only: no log was written).
struct RunContext;

[[nodiscard]] bool open_command_log(RunContext& run, const char* command);
void echo_settings(const RunContext& run);
