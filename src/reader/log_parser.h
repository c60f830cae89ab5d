// Reads a log line by line, as vantor writes it, into a MachineLog. Lines it
// cannot place become warnings with their line number; nothing is guessed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "reader/model.h"

namespace reader {

// Receives every copy line once its outcome is known, in log order.
class CopySink {
 public:
  virtual ~CopySink() = default;
  virtual void command_begin(const MachineLog&, std::size_t /*command*/) {}
  virtual void copy(const MachineLog& log, std::size_t command, const CopyRecord& copy) = 0;
  virtual void command_end(const MachineLog&, std::size_t /*command*/) {}
};

class LogParser {
 public:
  // `hint_year`: the year to start from when a pass stamp has none (the
  // file's modification year); later statistics tables correct it.
  LogParser(MachineLog* log, int hint_year, CopySink* sink = nullptr);

  // Error lines and failure records kept for the whole log (each command
  // keeps at most KEEP_ERRORS of each); the rest are counted as omitted.
  void keep_per_log(std::size_t n) { keep_per_log_ = n; }
  // Drops a command's error lines and failure records once the sink has had
  // the command: a second read that streams them needs them no longer.
  void release_details() { release_details_ = true; }

  // One line without its line feed (a CR before it is dropped here).
  // `complete` is false for a last line that had no line feed.
  void line(std::string_view text, bool complete = true);
  // A line too long to be one of the log's: counted, warned, skipped.
  void skip_long_line();
  // Ends the last command; call once after the last line.
  void finish();

  static constexpr std::size_t KEEP_WARNINGS = 200;

 private:
  void warn(const std::string& text);
  void begin_command();
  void end_command();
  void outside_line(std::string_view s);
  bool marked_line(std::string_view s, bool complete);
  bool worded_line(std::string_view s, Command& c);
  bool end_with(Command& c, Ended how);
  void start_table();
  void header_line(std::string_view s);
  bool table_line(std::string_view s);
  bool table_time(std::string_view s, std::string_view prefix, std::int64_t* out,
                  const char* unreadable);
  void finish_table();
  void echo_line(std::string_view s);
  void check_line(std::string_view s);
  void copy_line(std::string_view s, bool complete);
  void copy_error(CopyRecord& r, std::string_view rest);
  void copy_verdict(CopyRecord& r, bool fields, std::string_view tail, bool complete);
  void error_line(std::string_view s, bool accumulate);
  void diff_line(std::string_view s);
  bool difference_line(std::string_view s);
  void record_line(std::string_view s);
  void finalize_record();
  void emit_pending();
  void finalize_copy(CopyRecord& c);
  void add_error(std::string_view text, const std::string& destination);
  int dest_index(const std::string& name, bool add);
  int resolve_printed(const char* field, Direction d);
  int add_dest(const std::string& name);
  int overflow_dest();
  void fold_commands();
  void set_year_hint(std::int64_t t);
  Command* current() { return in_command_ ? &log_->commands.back() : nullptr; }

  MachineLog* log_;
  CopySink* sink_;
  std::size_t keep_per_log_ = SIZE_MAX;
  std::size_t kept_errors_ = 0;
  std::size_t kept_failures_ = 0;
  bool release_details_ = false;
  int hint_year_;
  StampReader stamps_;
  std::uint64_t line_no_ = 0;
  std::uint64_t unplaced_run_ = 0;

  bool in_command_ = false;
  bool in_header_ = false;
  bool saw_run_ = false;
  bool saw_end_ = false;
  int expected_[2] = {0, 0};
  Direction last_direction_ = Direction::back;
  std::vector<bool> write_failed_;
  // The command's destinations by name, by the 15 columns a copy line
  // prints (in list order) and by the 20 a table row prints (the last wins).
  std::unordered_map<std::string, int> by_name_;
  std::unordered_map<std::string, std::vector<int>> by_field_;
  std::unordered_map<std::string, int> by_row_;
  int overflow_ = -1;  // the OTHER_DESTS row, once the list is full
  std::uint64_t commands_seen_ = 0;

  // Statistics table being read.
  bool in_table_ = false;
  bool table_rows_ = false;
  std::int64_t table_start_ = NO_TIME;
  std::int64_t table_now_ = NO_TIME;
  struct Row {
    std::string name;
    double bytes;
    double rate;
    std::uint64_t passes;
    std::uint64_t failures;
  };
  std::vector<Row> rows_;
  std::uint64_t copies_since_table_ = 0;

  // A copy whose outcome is still being read (failure messages, the report).
  bool have_pending_ = false;
  CopyRecord pending_;
  // Failure messages with no copy line before them (the -L form).
  std::string orphan_;
  bool have_record_ = false;
  bool record_complete_ = false;
  Failure record_;
};

}  // namespace reader
