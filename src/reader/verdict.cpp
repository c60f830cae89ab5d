/*
 * Reduces results to one outcome by keeping the worst found at each level. A command is judged by
 * its errors, its compares and how it ended; a machine folds in its commands and its omitted
 * counts, and the report folds in its machines. The final outcome maps to an exit code.
 */
#include "reader/verdict.h"

namespace reader {

namespace {

// The worse of two: FAIL over INCOMPLETE over STOPPED over PASS.
Outcome worse(Outcome a, Outcome b) {
  constexpr int RANK[] = {0, 3, 2, 1};  // by Outcome
  return RANK[static_cast<int>(a)] >= RANK[static_cast<int>(b)] ? a : b;
}

}  // namespace

const char* outcome_name(Outcome o) {
  switch (o) {
    case Outcome::pass: return "PASS";
    case Outcome::fail: return "FAIL";
    case Outcome::incomplete: return "INCOMPLETE";
    case Outcome::stopped: return "STOPPED";
  }
  return "INCOMPLETE";
}

Outcome command_outcome(const Command& c) {
  // Errors are tested first, so a command that failed and was then cut short is still FAIL.
  if (c.failures_count() + c.copy_errors() + c.error_count() > 0) return Outcome::fail;
  const bool compared = c.passes() > 0;
  switch (c.ended) {
    case Ended::end: return compared ? Outcome::pass : Outcome::incomplete;
    // A break counts as STOPPED only with at least one passed compare and a nonzero table count.
    case Ended::brk: return compared && c.tables > 0 ? Outcome::stopped : Outcome::incomplete;
    case Ended::rejected:
    case Ended::truncated:
    case Ended::aborted: return Outcome::incomplete;
  }
  return Outcome::incomplete;
}

Outcome machine_outcome(const MachineLog& log) {
  // Without this, an empty log would keep the starting value, PASS.
  if (log.command_count() == 0) return Outcome::incomplete;
  Outcome o = Outcome::pass;
  if (log.omitted.failed > 0) o = Outcome::fail;
  if (log.omitted.incomplete > 0) o = worse(o, Outcome::incomplete);
  if (log.omitted.stopped > 0) o = worse(o, Outcome::stopped);
  for (const Command& c : log.commands) o = worse(o, command_outcome(c));
  return o;
}

Outcome overall_outcome(const std::vector<MachineLog>& logs) {
  if (logs.empty()) return Outcome::incomplete;
  Outcome o = Outcome::pass;
  for (const MachineLog& log : logs) o = worse(o, machine_outcome(log));
  return o;
}

int exit_code(Outcome o) {
  switch (o) {
    case Outcome::pass:
    case Outcome::stopped: return 0;
    case Outcome::fail: return 1;
    case Outcome::incomplete: return 3;
  }
  return 3;
}

}  // namespace reader
