// The verdict of a command, a log and a whole report, and the exit code it
// gives: what did not run to its end is never a PASS.
#pragma once

#include <cstdint>
#include <vector>

#include "reader/model.h"

namespace reader {

[[nodiscard]] const char* outcome_name(Outcome o);
[[nodiscard]] Outcome command_outcome(const Command& c);
[[nodiscard]] Outcome machine_outcome(const MachineLog& log);
[[nodiscard]] Outcome overall_outcome(const std::vector<MachineLog>& logs);
// 0 PASS or STOPPED, 1 FAIL, 3 INCOMPLETE (2, usage or unreadable input, is the caller's).
[[nodiscard]] int exit_code(Outcome o);

}  // namespace reader
