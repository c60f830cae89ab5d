// One log file read front to back in large blocks and parsed.
#pragma once

#include <string>

#include "reader/log_parser.h"
#include "reader/model.h"

namespace reader {

constexpr std::size_t READ_BLOCK = 1 << 18;
constexpr std::size_t MAX_LINE = 1 << 16;  // longer than any line vantor writes

// `machine`: the --machine option, used when no failure record names one.
// `keep_per_log`: see LogParser::keep_per_log. With a sink, each command's
// details are dropped once the sink has had it. A regular file is read up to
// `limit` bytes or the size it had when opened, whichever is less, so that a
// log still being written reads the same twice (MachineLog::bytes).
MachineLog read_log(const std::string& path, const std::string& machine, CopySink* sink = nullptr,
                    std::size_t keep_per_log = SIZE_MAX, std::uint64_t limit = UINT64_MAX);

// The same parse over text in memory (tests and the fuzzer).
MachineLog parse_text(const std::string& path, const char* data, std::size_t size, int hint_year,
                      CopySink* sink = nullptr);

// The machine ID when the log has no failure record: the option, else the
// file name without ".log" (for the default name vantor.log, the name of the
// directory that holds it, as a fetched tree of logs has one per host).
void settle_machine_id(MachineLog* log, const std::string& machine);

}  // namespace reader
