// What the reader learns from one log: its commands, each with its
// destinations' totals, its errors and failure records, and the chart series.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "reader/calendar.h"
#include "reader/series.h"

namespace reader {

enum class Direction : std::uint8_t { out, back };
// unchecked: copied, but the log holds no compare result (Ctrl-C or a cut log).
enum class Verdict : std::uint8_t { pass, fail, error, unchecked };
// rejected: a switch or combination error stopped the command before its run.
enum class Ended : std::uint8_t { end, brk, truncated, rejected };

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
  bool reported = false;  // a failure record has been matched to it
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
  std::string kind;  // "compare" or "copy"
};

struct Check {
  std::string name;
  bool ok = false;
  std::string error;
};

constexpr std::size_t KEEP_ERRORS = 1000;  // per command; the rest are counted

struct Command {
  std::uint64_t line = 0;
  std::string comment;
  bool has_options = false;
  std::string options;
  std::vector<std::pair<std::string, std::string>> settings;
  bool no_pass_log = false;
  std::vector<DestTotals> dests;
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

struct MachineLog {
  std::string path;
  std::string id;
  std::string id_source;  // "failure record", "option" or "file name"
  bool readable = true;
  std::string read_error;
  std::vector<Command> commands;
  std::vector<SeriesSet> series;
  std::vector<std::string> warnings;  // "path:line: text"
  std::uint64_t warnings_omitted = 0;
  std::uint64_t lines = 0;
  std::uint64_t bytes = 0;

  std::uint64_t passes() const;
  std::uint64_t failures() const;
  std::uint64_t copy_errors() const;
  std::uint64_t errors() const;
  // Its last command ran to its END line and was not stopped by Ctrl-C.
  bool finished() const;
  bool failed() const { return failures() + copy_errors() + errors() > 0; }
};

}  // namespace reader
