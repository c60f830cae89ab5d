/*
 * Names the enum values and adds up the totals, from destinations to commands, from commands to a
 * log and from logs to the whole run. The sums are worked out anew on each call, and those of a
 * log start from what its omitted commands added up to, so leaving commands out of the list does
 * not lower them. summarize() for one log gathers these sums and its totals per destination name;
 * the one for many logs adds those results up and takes the overall outcome from the verdict code.
 */
#include "reader/model.h"

#include <algorithm>
#include <functional>

#include "reader/verdict.h"

namespace reader {

const char* direction_name(Direction d) { return d == Direction::out ? "out" : "back"; }

const char* verdict_name(Verdict v) {
  switch (v) {
    case Verdict::pass: return "PASS";
    case Verdict::fail: return "FAIL";
    case Verdict::error: return "ERROR";
    case Verdict::unchecked: return "UNCHECKED";
  }
  // Reached only by a value outside the enum. Without a default case the compiler can warn when a
  // new enumerator has no name here.
  return "UNCHECKED";
}

const char* ended_name(Ended e) {
  switch (e) {
    case Ended::end: return "end";
    case Ended::brk: return "break";
    case Ended::truncated: return "truncated";
    case Ended::rejected: return "rejected";
    case Ended::aborted: return "aborted";
  }
  return "truncated";
}

namespace {

// The one sum loop: `part` (a member or a function) of every item, added to `start`.
template <class Items, class Part>
std::uint64_t sum_of(const Items& items, Part part, std::uint64_t start = 0) {
  // std::invoke takes a data member and a member function alike, so one loop serves both. An empty
  // list gives `start`.
  for (const auto& item : items) start += std::invoke(part, item);
  return start;
}

}  // namespace

std::uint64_t Command::passes() const { return sum_of(dests, &DestTotals::total_passes); }

std::uint64_t Command::failures_count() const {
  // Unexplained failure records belong to no destination, so they are the start value:
  // destinations with 2 and 1 failures and 1 unexplained record give 4.
  return sum_of(dests, &DestTotals::total_failures, unexplained);
}

std::uint64_t Command::copy_errors() const { return sum_of(dests, &DestTotals::copy_errors); }

namespace {
std::int64_t earliest(std::int64_t a, std::int64_t b) {
  // NO_TIME marks a missing time and must not be compared as a number, or it could win over a real
  // one. The result is NO_TIME only when both are missing.
  if (a == NO_TIME) return b;
  if (b == NO_TIME) return a;
  return std::min(a, b);
}
std::int64_t latest(std::int64_t a, std::int64_t b) {
  if (a == NO_TIME) return b;
  if (b == NO_TIME) return a;
  return std::max(a, b);
}
}  // namespace

// A command without a start time falls back on its first copy.
std::int64_t Command::first_time() const { return earliest(start, first_copy); }
std::int64_t Command::last_time() const { return latest(end, last_copy); }

std::uint64_t MachineLog::passes() const {
  return sum_of(commands, &Command::passes, omitted.passes);
}

std::uint64_t MachineLog::failures() const {
  return sum_of(commands, &Command::failures_count, omitted.failures);
}

std::uint64_t MachineLog::copy_errors() const {
  return sum_of(commands, &Command::copy_errors, omitted.copy_errors);
}

std::uint64_t MachineLog::errors() const {
  return sum_of(commands, &Command::error_count, omitted.errors);
}

bool MachineLog::failed() const {
  // omitted.failed is asked as well, as it holds the verdicts of commands no longer in the list.
  return omitted.failed > 0 || failures() + copy_errors() + errors() > 0;
}

bool MachineLog::finished() const {
  // Only the last command decides. A rejected one counts as finished, a log without commands does
  // not.
  return !commands.empty() &&
         (commands.back().ended == Ended::end || commands.back().ended == Ended::rejected);
}

namespace {

std::map<std::string, DestSum> dest_sums(const MachineLog& log) {
  std::map<std::string, DestSum> sums;
  for (const Command& c : log.commands) {
    for (const DestTotals& d : c.dests) {
      // Creates a zeroed entry at the first sight of a name; later commands with the same
      // destination add to it.
      DestSum& x = sums[d.name];
      x.bytes += d.total_bytes();
      // Adding up times weights the rates by size: 800 bytes at 100 and 100 bytes at 50 take 8 +
      // 2, so 900 / 10 = 90, not the plain mean of 75. Rows without a rate stay out of both sums,
      // and a rate of 0 is never divided by.
      if (d.in_table && d.table_rate > 0) {
        x.rated_bytes += d.table_bytes;
        x.time += d.table_bytes / d.table_rate;
      }
      x.passes += d.total_passes();
      x.failures += d.total_failures();
      x.copy_errors += d.copy_errors;
      x.copies += d.copies;
      ++x.commands;
    }
  }
  return sums;
}

}  // namespace

Counts& Counts::operator+=(const Counts& o) {
  // A field added to Counts needs its line here, or the totals over all logs leave it out.
  commands += o.commands;
  copies += o.copies;
  passes += o.passes;
  failures += o.failures;
  copy_errors += o.copy_errors;
  errors += o.errors;
  warnings += o.warnings;
  return *this;
}

MachineSummary summarize(const MachineLog& log) {
  MachineSummary m;
  m.outcome = machine_outcome(log);
  m.finished = log.finished();
  m.counts.commands = log.command_count();
  m.counts.copies = sum_of(log.commands, &Command::copies, log.omitted.copies);
  m.counts.passes = log.passes();
  m.counts.failures = log.failures();
  m.counts.copy_errors = log.copy_errors();
  m.counts.errors = log.errors();
  // Warnings past the kept ones exist only as a number, so both parts are added.
  m.counts.warnings = log.warnings.size() + log.warnings_omitted;
  m.dests = dest_sums(log);
  return m;
}

Summary summarize(const std::vector<MachineLog>& logs) {
  Summary s;
  bool failed = false;
  for (const MachineLog& log : logs) {
    MachineSummary m = summarize(log);
    s.counts += m.counts;
    // A bool adds 0 or 1, so these three count machines.
    s.unfinished += !m.finished;
    s.incomplete += m.outcome == Outcome::incomplete;
    s.stopped += m.outcome == Outcome::stopped;
    s.all_finished = s.all_finished && m.finished;
    failed = failed || log.failed();
    // Names and times come from the commands still in the list, as the omitted ones leave only
    // sums.
    for (const Command& c : log.commands) {
      for (const DestTotals& d : c.dests) s.destinations.insert(d.name);
      s.first = earliest(s.first, c.first_time());
      s.last = latest(s.last, c.last_time());
    }
    s.machines.push_back(std::move(m));
  }
  // One failed log makes the whole run FAIL, whatever the others are, and so does having no log at
  // all.
  s.outcome = failed || logs.empty() ? Outcome::fail : overall_outcome(logs);
  return s;
}

}  // namespace reader
