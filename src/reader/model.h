// What the reader learns from one log: its commands, each with its
// destinations' totals, its errors and failure records, and the chart series.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "reader/calendar.h"
#include "reader/difference_details.h"
#include "reader/series.h"

namespace reader {

enum class Direction : std::uint8_t { out, back };
// unchecked: copied, but the log holds no compare result (Ctrl-C or a cut log).
enum class Verdict : std::uint8_t { pass, fail, error, unchecked };
// rejected: a switch or combination error stopped the command before its run.
// aborted: the log holds "Program Abort!" (vantor gave up, e.g. on a full log disk).
enum class Ended : std::uint8_t { end, brk, truncated, rejected, aborted };
// stopped: ended by Ctrl-C (or SIGTERM/SIGHUP) with its statistics table; a
// PASS of what ran. incomplete: cut short, aborted, or no compare at all.
enum class Outcome : std::uint8_t { pass, fail, incomplete, stopped };

const char* direction_name(Direction d);
const char* verdict_name(Verdict v);
const char* ended_name(Ended e);

// One copy line of the log.
struct CopyRecord {
  Direction direction = Direction::out;
  int dest = -1;          // index into Command::dests
  char printed[16] = {};  // the destination as the line prints it (15 columns, trimmed)
  bool has_bytes = false;
  std::uint64_t bytes = 0;
  bool has_buffer = false;
  std::uint32_t buffer = 0;
  bool has_rate = false;  // a blank rate field: too short to time
  std::uint64_t rate_tenths = 0;
  Verdict verdict = Verdict::unchecked;
  std::string error;  // the copy's or the compare's messages
  std::int64_t time = NO_TIME;
  std::uint64_t line = 0;
  bool reported = false;                          // a failure record has been matched to it
  std::shared_ptr<DifferenceDetails> difference;  // a failed compare's details, if logged
  double rate() const { return static_cast<double>(rate_tenths) / 10.0; }
};

struct DestTotals {
  std::string name;
  char field15[15];  // the name as a copy line pads or cuts it
  // The command's last statistics table.
  bool in_table = false;
  double table_bytes = 0;
  double table_rate = 0;
  std::uint64_t table_passes = 0;
  std::uint64_t table_failures = 0;
  // Counted from the copy lines and failure records.
  std::uint64_t copies = 0;
  std::uint64_t bytes = 0;
  std::uint64_t passes = 0;
  std::uint64_t failures = 0;
  std::uint64_t copy_errors = 0;
  std::uint64_t unchecked = 0;
  int series = -1;  // index into MachineLog::series

  std::uint64_t total_passes() const { return in_table ? table_passes : passes; }
  std::uint64_t total_failures() const { return in_table ? table_failures : failures; }
  double total_bytes() const { return in_table ? table_bytes : static_cast<double>(bytes); }
};

struct ErrorLine {
  std::uint64_t line = 0;
  std::string text;
  std::string destination;
  std::string kind;    // see classify_error
  std::string reason;  // the system's text in " (...)" at the end, if any
};

struct Failure {
  std::uint64_t line = 0;
  std::string machine;
  std::string comment;
  std::string destination;
  bool has_size = false;
  std::uint64_t reported_size = 0;
  std::string error;
  std::int64_t time = NO_TIME;
  std::string kind;                                     // "compare" or "copy"
  std::shared_ptr<const DifferenceDetails> difference;  // from the compare's report
};

struct Check {
  std::string name;
  bool ok = false;
  std::string error;
};

constexpr std::size_t KEEP_ERRORS = 1000;  // per command; the rest are counted
// vantor takes at most 30 destinations; a crafted log gets no more rows than
// this, and the copies of the rest are summed in one "(other destinations)".
constexpr std::size_t KEEP_DESTS = 1024;
constexpr const char* OTHER_DESTS = "(other destinations)";
// Commands kept per log: the first ones and the last; the totals of those
// between are summed in MachineLog::omitted.
constexpr std::size_t KEEP_COMMANDS = 1000;

struct Command {
  std::uint64_t number = 0;  // its place among all commands of the log, from 0
  std::uint64_t line = 0;
  std::string comment;
  bool has_options = false;
  std::string options;
  std::vector<std::pair<std::string, std::string>> settings;
  bool no_pass_log = false;
  std::vector<DestTotals> dests;
  // Names, copy lines and table rows of destinations past KEEP_DESTS, summed
  // in the OTHER_DESTS row.
  std::uint64_t dests_omitted = 0;
  std::vector<Check> checks;
  std::int64_t start = NO_TIME;
  std::int64_t end = NO_TIME;
  std::int64_t first_copy = NO_TIME;
  std::int64_t last_copy = NO_TIME;
  Ended ended = Ended::truncated;
  int tables = 0;
  std::uint64_t copies = 0;
  std::vector<ErrorLine> errors;
  std::uint64_t errors_omitted = 0;
  std::vector<Failure> failures;
  std::uint64_t failures_omitted = 0;
  // Failure records that no failed copy or ERROR line explains: failures all the same.
  std::uint64_t unexplained = 0;

  std::uint64_t passes() const;
  std::uint64_t failures_count() const;
  std::uint64_t copy_errors() const;
  std::uint64_t error_count() const { return errors.size() + errors_omitted; }
  std::int64_t first_time() const;
  std::int64_t last_time() const;
};

// The chart data of one destination name within one log.
struct SeriesSet {
  std::string dest;
  TimeSeries time[2];  // by Direction
  BufferSeries buffer[2];
};

// What commands, of one log or of all, add up to.
struct Counts {
  std::uint64_t commands = 0, copies = 0, passes = 0, failures = 0, copy_errors = 0, errors = 0;
  std::uint64_t warnings = 0;  // the reader's, per log
  Counts& operator+=(const Counts& o);
};

// What the commands left out of MachineLog::commands added up to.
struct OmittedCommands : Counts {
  std::uint64_t failed = 0;      // commands whose verdict was FAIL
  std::uint64_t incomplete = 0;  // ... INCOMPLETE
  std::uint64_t stopped = 0;     // ... STOPPED
};

struct MachineLog {
  std::string path;
  std::string id;
  std::string id_source;  // "failure record", "option" or "file name"
  bool readable = true;
  std::string read_error;
  std::vector<Command> commands;
  OmittedCommands omitted;
  std::vector<SeriesSet> series;
  std::vector<std::string> warnings;  // "path:line: text"
  std::uint64_t warnings_omitted = 0;
  std::uint64_t lines = 0;
  std::uint64_t bytes = 0;  // read: the size the log had when it was first opened

  std::uint64_t passes() const;
  std::uint64_t failures() const;
  std::uint64_t copy_errors() const;
  std::uint64_t errors() const;
  // Its last command ran to its END line and was not stopped by Ctrl-C.
  bool finished() const;
  std::uint64_t command_count() const { return commands.size() + omitted.commands; }
  bool failed() const;
};

// One destination name's totals over all the commands of one log.
struct DestSum {
  double bytes = 0;
  double rated_bytes = 0;  // of the commands whose table gives a rate
  double time = 0;         // bytes / rate, summed over those commands
  std::uint64_t passes = 0, failures = 0, copy_errors = 0, copies = 0;
  int commands = 0;
};

// One log's totals as every report shows them.
struct MachineSummary {
  Outcome outcome = Outcome::incomplete;
  bool finished = false;
  Counts counts;
  std::map<std::string, DestSum> dests;
};

// The totals over all logs: counted here once, so that the page, the JSON
// and the JUnit file cannot tell different sums.
struct Summary {
  Outcome outcome = Outcome::fail;  // FAIL when there is no log at all
  std::vector<MachineSummary> machines;
  Counts counts;
  std::uint64_t unfinished = 0, incomplete = 0, stopped = 0;  // machines
  bool all_finished = true;
  std::set<std::string> destinations;
  std::int64_t first = NO_TIME, last = NO_TIME;
};

[[nodiscard]] MachineSummary summarize(const MachineLog& log);
[[nodiscard]] Summary summarize(const std::vector<MachineLog>& logs);

}  // namespace reader
