#include "reader/model.h"

#include <algorithm>

namespace reader {

const char* direction_name(Direction d) { return d == Direction::out ? "out" : "back"; }

const char* verdict_name(Verdict v) {
  switch (v) {
    case Verdict::pass: return "PASS";
    case Verdict::fail: return "FAIL";
    case Verdict::error: return "ERROR";
    case Verdict::unchecked: return "UNCHECKED";
  }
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

std::uint64_t Command::passes() const {
  std::uint64_t n = 0;
  for (const DestTotals& d : dests) n += d.total_passes();
  return n;
}

std::uint64_t Command::failures_count() const {
  std::uint64_t n = unexplained;
  for (const DestTotals& d : dests) n += d.total_failures();
  return n;
}

std::uint64_t Command::copy_errors() const {
  std::uint64_t n = 0;
  for (const DestTotals& d : dests) n += d.copy_errors;
  return n;
}

namespace {
std::int64_t earliest(std::int64_t a, std::int64_t b) {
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

std::int64_t Command::first_time() const { return earliest(start, first_copy); }
std::int64_t Command::last_time() const { return latest(end, last_copy); }

std::uint64_t MachineLog::passes() const {
  std::uint64_t n = omitted.passes;
  for (const Command& c : commands) n += c.passes();
  return n;
}

std::uint64_t MachineLog::failures() const {
  std::uint64_t n = omitted.failures;
  for (const Command& c : commands) n += c.failures_count();
  return n;
}

std::uint64_t MachineLog::copy_errors() const {
  std::uint64_t n = omitted.copy_errors;
  for (const Command& c : commands) n += c.copy_errors();
  return n;
}

std::uint64_t MachineLog::errors() const {
  std::uint64_t n = omitted.errors;
  for (const Command& c : commands) n += c.error_count();
  return n;
}

bool MachineLog::failed() const {
  return omitted.failed > 0 || failures() + copy_errors() + errors() > 0;
}

bool MachineLog::finished() const {
  return !commands.empty() &&
         (commands.back().ended == Ended::end || commands.back().ended == Ended::rejected);
}

}  // namespace reader
