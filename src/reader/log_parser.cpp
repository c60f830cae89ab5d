/*
 * Reads a log line by line into a MachineLog and hands each copy to an optional sink. line() sends
 * a line on by state: outside a command, in its header, in a statistics table, or in the run,
 * where the first character picks the handler. What is known of one failure is spread over several
 * lines, so a copy that did not pass waits in pending_ and a failure record in record_ until later
 * lines settle them. finish() must follow the last line to close the open command. Errors,
 * failures, commands and destinations are kept up to a bound and counted beyond it.
 */
#include "reader/log_parser.h"

#include <algorithm>
#include <cstring>

#include "reader/error_kind.h"
#include "reader/verdict.h"

namespace reader {

namespace {

constexpr std::string_view STARS =
    "******************************************************************************";
constexpr std::string_view TITLE = "                 <<<<<  VANTOR DESTINATION STATISTIC  >>>>>";
constexpr std::string_view HEADING =
    "Destination          Size transfered     AVR  performance   #pass    #failure";
constexpr std::string_view STARTED = "Program started - ";
constexpr std::string_view NOW = "Current time    - ";
constexpr std::string_view OPTIONS = "INPUT OPTIONS ";
constexpr std::string_view CHECKING = "Vantor is now checking all the destinations.....";
constexpr std::string_view CHECK = "destination      - ";
constexpr std::string_view END = "END of Vantor";
constexpr std::string_view BREAK_END = "Vantor abort by CNTL-C, END of Vantor";
constexpr std::string_view ERROR = "ERROR: ";
constexpr std::string_view PROGRAM_ERROR = "PROGRAM ERROR: ";
constexpr std::string_view PRINTER_ERROR = "ERROR: printer device";
constexpr std::string_view MACHINE = "Machine ID: ";
constexpr std::string_view COMMENT = "User's Comment: ";
constexpr std::string_view DESTINATION = "Destination: ";
constexpr std::string_view SIZE = "File transfer size reported by the COPY routine: ";
constexpr std::string_view DIFFERENT = "* ERROR: source and dest files are different - ";
constexpr std::string_view DIFF_SOURCE = "*        source - ";
constexpr std::string_view DIFF_DEST = "*        dest   - ";
constexpr std::string_view HEADER_COMMENT = "*   -- ";
constexpr std::string_view CREATE_1 = "Vantor is unable to create the test file, check your";
constexpr std::string_view CREATE_2 = "system's disk drive/remote drive.";
constexpr std::string_view LOGFILE_TITLE = "*   Vantor logfile";
constexpr std::string_view ABORT = "Program Abort!";

// The echo lines' texts and the names the reader gives them.
struct EchoKey {
  std::string_view prefix;
  const char* key;
  bool flag;  // the line is the whole setting
};
// Tried from the top, and the first match wins. The prefixes include the padding, so a value
// starts right where its prefix ends.
constexpr EchoKey ECHO_KEYS[] = {
    {"     DESTINATIONS ", "destinations", false},
    {"     FILE NAME    ", "file_name", false},
    {"     FILE SIZE    ", "file_size", false},
    {"     INCREMENT    ", "increment", false},
    {"     RANGE        ", "range", false},
    {"     BUFFER SIZE  ", "buffer_size", false},
    {"     PATTERN      ", "pattern", false},
    {"     LOGFILE      ", "logfile", false},
    {"     CONTINUE     ", "continue", false},
    {"     TIMES        ", "times", false},
    {"     CYCLES       ", "cycles", false},
    {"     COMMENT      ", "comment", false},
    {"     DEBUG MODE   ON", "debug_mode", true},
    {"     NO PASS INFO ON LOGFILE - SAVE DISK SPACE", "no_pass_log", true},
    {"     OUTPUT ERROR LOG TO PRN:", "printer", true},
    {"     SLEEP TIME IN SECOND: ", "sleep", false},
};

// Short fixed texts: a plain loop beats a library call on the hot path.
inline bool same(const char* a, const char* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

inline bool starts(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && same(s.data(), p.data(), p.size());
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';'; }

// Digits at `*i`; false when there are none or too many to be a count.
bool read_number(std::string_view s, std::size_t* i, std::uint64_t* out) {
  std::size_t start = *i;
  std::uint64_t v = 0;
  while (*i < s.size() && is_digit(s[*i])) {
    // Nineteen digits fit in 64 bits, a twentieth might not. On this path *out is left as it was,
    // but *i has moved past the digits read.
    if (*i - start >= 19) return false;
    v = v * 10 + static_cast<std::uint64_t>(s[*i] - '0');
    ++*i;
  }
  *out = v;
  // With no digit at all *out is 0 and *i has not moved.
  return *i > start;
}

void skip_spaces(std::string_view s, std::size_t* i) {
  while (*i < s.size() && s[*i] == ' ') ++*i;
}

bool take(std::string_view s, std::size_t* i, std::string_view word) {
  // The index moves only when the word is there, so calls can be chained with &&. The first test
  // matters because substr throws when the start is past the end.
  if (*i > s.size() || !starts(s.substr(*i), word)) return false;
  *i += word.size();
  return true;
}

std::string trim_right(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

void pad15(const std::string& name, char* field) {
  // The field has no terminating zero. "tmp" becomes tmp and 12 blanks, and a longer name is cut
  // to 15 characters, as a copy line prints it.
  std::memset(field, ' ', 15);
  std::memcpy(field, name.data(), std::min<std::size_t>(name.size(), 15));
}

void append_line(std::string* text, std::string_view line) {
  if (!text->empty()) text->push_back('\n');
  text->append(line);
}

}  // namespace

LogParser::LogParser(MachineLog* log, int hint_year, CopySink* sink)
    : log_(log), sink_(sink), hint_year_(hint_year) {}

void LogParser::warn(const std::string& text) {
  if (log_->warnings.size() >= KEEP_WARNINGS) {
    ++log_->warnings_omitted;
    return;
  }
  // The position comes from line_no_, so line_no_ must already count the line the warning is
  // about.
  log_->warnings.push_back(log_->path + ":" + std::to_string(line_no_) + ": " + text);
}

void LogParser::set_year_hint(std::int64_t t) {
  if (t != NO_TIME) hint_year_ = year_of(t);
}

void LogParser::skip_long_line() {
  // The caller does not pass this line to line(), so it is counted here to keep later line numbers
  // right.
  ++line_no_;
  warn("line too long for a vantor log; skipped");
}

void LogParser::begin_command() {
  // The old command is closed first: folding needs its final totals, and the resets below would
  // wipe the state that closing it reads.
  end_command();
  fold_commands();
  Command c;
  // Counts folded commands too, so numbers stay unique within a log while places in the vector do
  // not.
  c.number = commands_seen_++;
  c.line = line_no_;
  log_->commands.push_back(std::move(c));
  in_command_ = true;
  in_header_ = true;
  saw_run_ = saw_end_ = false;
  expected_[0] = expected_[1] = 0;
  // Makes the first '>' line count as a change of direction, which starts its pass at the top of
  // the list.
  last_direction_ = Direction::back;
  write_failed_.clear();
  by_name_.clear();
  by_field_.clear();
  by_row_.clear();
  overflow_ = -1;
  copies_since_table_ = 0;
  unplaced_run_ = 0;
  if (sink_ != nullptr) sink_->command_begin(*log_, log_->commands.size() - 1);
}

void LogParser::end_command() {
  if (!in_command_) return;
  // A table still open at the end is applied now. It goes before emit_pending because it can give
  // the waiting copy its time.
  if (in_table_) finish_table();
  emit_pending();
  if (have_record_) finalize_record();
  Command& c = log_->commands.back();
  if (!saw_end_) {
    // Without an end line, a command that logged errors but neither a run nor a table was
    // rejected; in the other cases the log breaks off.
    c.ended = !saw_run_ && c.tables == 0 && !c.errors.empty() ? Ended::rejected : Ended::truncated;
  }
  // A table older than the last copies no longer holds the command's totals.
  if (copies_since_table_ > 0 && c.tables > 0) {
    for (DestTotals& d : c.dests) d.in_table = false;
  }
  // With the table newer than the last copy, both sources should agree. A difference gives a
  // warning and changes no totals.
  if (c.tables > 0 && copies_since_table_ == 0 && c.copies > 0) {
    for (const DestTotals& d : c.dests) {
      if (!d.in_table) continue;
      if (d.table_passes != d.passes || d.table_failures != d.failures ||
          d.table_bytes != static_cast<double>(d.bytes)) {
        std::uint64_t keep = line_no_;
        // warn() reads line_no_, so it points at the command's first line for this message and is
        // then put back.
        line_no_ = c.line;
        warn("the statistics table of " + d.name + " (" + std::to_string(d.table_passes) +
             " passes, " + std::to_string(d.table_failures) +
             " failures) disagrees with its copy lines (" + std::to_string(d.passes) + " passes, " +
             std::to_string(d.failures) + " failures)");
        line_no_ = keep;
      }
    }
  }
  in_command_ = in_header_ = false;
  // Error text that no record took must not reach a record of the next command.
  orphan_.clear();
  // The sink may read the errors and failures, so it is called before they are released below.
  if (sink_ != nullptr) sink_->command_end(*log_, log_->commands.size() - 1);
  if (release_details_) {
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<ErrorLine>().swap(c.errors);
    std::vector<Failure>().swap(c.failures);
  }
}

// Keeps the commands vector bounded: the one before the newest is summed
// into the log's omitted totals (its copies have gone to the sink already).
void LogParser::fold_commands() {
  // Runs before the new command is pushed, so the vector does not grow past the bound. The last
  // place is the one reused: with a bound of 3, commands 0 and 1 would stay and 2 would be folded
  // when 3 begins.
  if (log_->commands.size() < KEEP_COMMANDS) return;
  const Command& c = log_->commands.back();
  OmittedCommands& o = log_->omitted;
  ++o.commands;
  o.copies += c.copies;
  o.passes += c.passes();
  o.failures += c.failures_count();
  o.copy_errors += c.copy_errors();
  o.errors += c.error_count();
  switch (command_outcome(c)) {
    case Outcome::fail: ++o.failed; break;
    case Outcome::incomplete: ++o.incomplete; break;
    case Outcome::stopped: ++o.stopped; break;
    // Passed commands need no counter of their own: they are what remains of o.commands after the
    // other three.
    case Outcome::pass: break;
  }
  log_->commands.pop_back();
}

void LogParser::finish() {
  // No header follows the last command, so it is closed here; without this its waiting copy would
  // not be counted.
  end_command();
  if (log_->commands.empty()) {
    warn("no vantor command header found: not a vantor log");
  }
}

int LogParser::overflow_dest() {
  Command& c = log_->commands.back();
  // One entry per command takes in the destinations past the bound. It is made on first need, sits
  // one place beyond the bound and is not entered in the lookup maps.
  if (overflow_ < 0) {
    DestTotals d;
    d.name = OTHER_DESTS;
    pad15(d.name, d.field15);
    c.dests.push_back(std::move(d));
    overflow_ = static_cast<int>(c.dests.size()) - 1;
  }
  return overflow_;
}

int LogParser::add_dest(const std::string& name) {
  Command& c = log_->commands.back();
  if (c.dests.size() >= KEEP_DESTS) {
    // Not remembered: a crafted log must not grow the maps without bound.
    ++c.dests_omitted;
    return overflow_dest();
  }
  DestTotals d;
  d.name = name;
  pad15(name, d.field15);
  // Series belong to the log, not to the command: a destination named again in a later command
  // goes on with the same series. Past 64 names no new series is made.
  auto it = std::find_if(log_->series.begin(), log_->series.end(),
                         [&](const SeriesSet& s) { return s.dest == name; });
  if (it == log_->series.end()) {
    if (log_->series.size() < 64) {
      log_->series.emplace_back();
      log_->series.back().dest = name;
      d.series = static_cast<int>(log_->series.size()) - 1;
    }
  } else {
    d.series = static_cast<int>(it - log_->series.begin());
  }
  const int i = static_cast<int>(c.dests.size());
  // Three keys lead to the entry: the full name, the 15 columns of a copy line and the 20 columns
  // of a table row. For a name listed twice, emplace keeps the first index, by_field_ holds both
  // and by_row_ the last.
  by_name_.emplace(name, i);
  // Indexes are pushed in rising order, which the binary search in resolve_printed relies on.
  by_field_[std::string(d.field15, 15)].push_back(i);
  by_row_[name.substr(0, 20)] = i;
  c.dests.push_back(std::move(d));
  return i;
}

int LogParser::dest_index(const std::string& name, bool add) {
  auto it = by_name_.find(name);
  if (it != by_name_.end()) return it->second;
  // Without add, an unknown name gives -1, and callers have to test for it.
  return add ? add_dest(name) : -1;
}

int LogParser::resolve_printed(const char* field, Direction d) {
  Command& c = log_->commands.back();
  const int n = static_cast<int>(c.dests.size());
  // Each pass goes through the list in order; the read pass leaves out the
  // destinations whose write failed in the same repetition. Following that
  // tells apart names that look alike in 15 columns.
  if (d != last_direction_) {
    expected_[static_cast<int>(d)] = 0;
    if (d == Direction::out) write_failed_.assign(c.dests.size(), false);
    last_direction_ = d;
  }
  // The list can grow during a pass; destinations added since it began start as not failed.
  write_failed_.resize(c.dests.size(), false);
  int& expected = expected_[static_cast<int>(d)];
  auto found = by_field_.find(std::string(field, 15));
  if (found != by_field_.end()) {
    // The names that print alike, in list order: the first at or after the
    // expected place, else the first from the top.
    const std::vector<int>& alike = found->second;
    // Say entries 0 and 2 of three print alike. After a line for 0 the expected place is 1, so the
    // search finds 2; after that it is 3, which wraps to 0 and finds 0 again.
    auto from = std::lower_bound(alike.begin(), alike.end(), expected % std::max(n, 1));
    // The first round passes over destinations whose write failed, as no read is expected of them.
    // The second takes the nearest one regardless, so a known field gets an index even when all
    // its candidates failed.
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t k = 0; k < alike.size(); ++k) {
        std::size_t at = static_cast<std::size_t>(from - alike.begin()) + k;
        // The modulo wraps to the first candidate, also when the search found none at or after the
        // expected place.
        int i = alike[at % alike.size()];
        if (pass == 0 && d == Direction::back && write_failed_[i]) continue;
        expected = i + 1;
        return i;
      }
    }
  }
  // Not in the echoed list (a cut log): the line's own name is all there is.
  if (c.dests.size() >= KEEP_DESTS) {
    ++c.dests_omitted;
    return overflow_dest();
  }
  std::string name = trim_right(std::string_view(field, 15));
  warn("copy line names a destination not in the command's list: " + name);
  int i = add_dest(name);
  write_failed_.resize(c.dests.size(), false);
  expected = i + 1;
  return i;
}

void LogParser::add_error(std::string_view text, const std::string& destination) {
  Command& c = log_->commands.back();
  // Two bounds apply: one per command and one for the log as a whole, whose counter is not reset
  // when a command begins.
  if (c.errors.size() >= KEEP_ERRORS || kept_errors_ >= keep_per_log_) {
    ++c.errors_omitted;
    return;
  }
  ++kept_errors_;
  ErrorLine e;
  e.line = line_no_;
  e.text = std::string(text);
  e.destination = destination;
  const ErrorParts parts = classify_error(text);
  e.kind = std::string(parts.kind);
  e.reason = std::string(parts.reason);
  c.errors.push_back(std::move(e));
}

void LogParser::line(std::string_view s, bool complete) {
  ++line_no_;
  // Takes the carriage return off lines that end in CR LF, since the fixed texts are compared
  // whole.
  if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  const bool end_line = s == END || s == BREAK_END;
  // An end line without a line end is still whole, so a finished log gives no warning for it.
  if (!complete && !end_line && !s.empty()) warn("line cut short (no line end)");

  Command* c = current();
  if (c == nullptr) {
    outside_line(s);
    return;
  }
  if (in_header_) {
    header_line(s);
    return;
  }
  // table_line returns false for a line that is not the table's; that line then goes through the
  // normal handlers below.
  if (in_table_ && table_line(s)) return;
  if (s.empty()) return;
  if (!marked_line(s, complete) && !worded_line(s, *c)) warn("unrecognised line");
}

// Before the first command header only the header's opening line counts.
void LogParser::outside_line(std::string_view s) {
  if (s == STARS) {
    begin_command();
    return;
  }
  // Unplaced text gives one warning for the whole stretch; begin_command resets the count.
  if (!s.empty() && unplaced_run_++ == 0) warn("text outside any vantor command; skipped");
}

// Lines that start with a mark: copies, the frame, compare reports, indented echo lines.
bool LogParser::marked_line(std::string_view s, bool complete) {
  // A false return passes the line to worded_line, which has no case for these characters, so it
  // ends as unrecognised.
  switch (s[0]) {
    case '>':
    case '<':
      if (s.size() < 2 || s[1] != ' ') return false;
      copy_line(s, complete);
      return true;
    case '*':
      // In the run, a row of stars opens the next command; the row that closes a header is handled
      // in header_line.
      if (s == STARS)
        begin_command();
      else
        diff_line(s);
      return true;
    case ' ':
      if (s == TITLE) {
        start_table();
        return true;
      }
      if (!starts(s, "     ")) return false;
      echo_line(s);
      return true;
    default: return false;
  }
}

// Lines that start with a word: options, the run's start and end, checks,
// errors and failure records.
bool LogParser::worded_line(std::string_view s, Command& c) {
  switch (s[0]) {
    case 'I':
      if (!starts(s, OPTIONS)) return false;
      c.has_options = true;
      c.options = std::string(s.substr(OPTIONS.size()));
      return true;
    case 'V':
      if (s == CHECKING) {
        saw_run_ = true;
        return true;
      }
      if (s == BREAK_END) return end_with(c, Ended::brk);
      if (s != CREATE_1) return false;
      // This text goes on from the ERROR line before it, so it is joined to the last error kept.
      // With none kept, it is accepted and dropped.
      if (!c.errors.empty()) append_line(&c.errors.back().text, s);
      return true;
    case 's':
      if (s != CREATE_2) return false;
      if (!c.errors.empty()) append_line(&c.errors.back().text, s);
      return true;
    case 'd':
      if (!starts(s, CHECK)) return false;
      check_line(s);
      return true;
    case 'E':
      if (s == END) return end_with(c, Ended::end);
      if (!starts(s, ERROR)) return false;
      // A printer error is recorded like the others, but it says nothing of a copy, so it is not
      // attached to the waiting copy or to the text kept for the next failure record.
      error_line(s, !starts(s, PRINTER_ERROR));
      return true;
    case 'P':
      if (starts(s, PROGRAM_ERROR)) {
        error_line(s, true);
        return true;
      }
      // end_with runs when the text matches and returns true, so the one expression both sets the
      // end and reports the line as known.
      return s == ABORT && end_with(c, Ended::aborted);
    case 'M':
    case 'U':
    case 'D':
    case 'F':
      if (!starts(s, MACHINE) && !starts(s, COMMENT) && !starts(s, DESTINATION) && !starts(s, SIZE))
        return false;
      record_line(s);
      return true;
    default: return false;
  }
}

bool LogParser::end_with(Command& c, Ended how) {
  c.ended = how;
  saw_end_ = true;
  return true;
}

void LogParser::start_table() {
  in_table_ = true;
  table_rows_ = false;
  table_start_ = table_now_ = NO_TIME;
  // Rows are gathered here and applied when the table closes, because finish_table has to compare
  // them with the table before.
  rows_.clear();
}

void LogParser::header_line(std::string_view s) {
  Command& c = log_->commands.back();
  if (s == STARS) {
    in_header_ = false;
    return;
  }
  // This test must come before the general one for '*', which would swallow the comment line.
  if (starts(s, HEADER_COMMENT)) {
    c.comment = std::string(s.substr(HEADER_COMMENT.size()));
    return;
  }
  if (!s.empty() && s[0] == '*') return;  // the frame, the title and the banner
  // The header ended early (a cut log followed by a new run): read on normally.
  in_header_ = false;
  if (!starts(s, OPTIONS) && !s.empty()) warn("command header not closed");
  // The line goes through line() a second time, which counts it again, so the number is taken back
  // first. in_header_ is already false, or the two functions would call each other without end.
  // Passing true avoids a second warning about a missing line end.
  --line_no_;
  line(s, true);
}

// One of the two time lines at the head of a table; false for any other line.
bool LogParser::table_time(std::string_view s, std::string_view prefix, std::int64_t* out,
                           const char* unreadable) {
  if (!starts(s, prefix)) return false;
  std::int64_t t;
  if (parse_full_time(s.substr(prefix.size()), &t))
    *out = t;
  else
    warn(unreadable);
  // An unreadable time still uses up the line; the time then stays NO_TIME from start_table.
  return true;
}

bool LogParser::table_line(std::string_view s) {
  if (table_time(s, STARTED, &table_start_, "unreadable start time") ||
      table_time(s, NOW, &table_now_, "unreadable current time"))
    return true;
  if (s == HEADING) {
    table_rows_ = true;
    return true;
  }
  if (s.empty()) {
    // Blank lines before the heading are passed over; the first one after it closes the table.
    if (table_rows_) finish_table();
    return true;
  }
  if (!table_rows_) {
    // Something else before the heading: the table was cut off.
    warn("statistics table cut short");
    in_table_ = false;
    return false;
  }
  // A row: the name in 20 columns, then bytes, rate, passes and failures.
  Row r;
  std::size_t i = 21;
  std::uint64_t passes = 0, failures = 0;
  bool ok = s.size() > 21 && s[20] == ' ';
  if (ok) {
    std::size_t start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    // Up to 20 digits are accepted, one more than read_number takes, because the byte total is
    // read as a double.
    ok = i > start && i - start <= 20;
    if (ok) r.bytes = std::strtod(std::string(s.substr(start, i - start)).c_str(), nullptr);
    skip_spaces(s, &i);
    std::size_t rate_start = i;
    while (i < s.size() && (is_digit(s[i]) || s[i] == '.')) ++i;
    ok = ok && i > rate_start;
    if (ok)
      r.rate = std::strtod(std::string(s.substr(rate_start, i - rate_start)).c_str(), nullptr);
    skip_spaces(s, &i);
    ok = ok && take(s, &i, "Kb/sec");
    skip_spaces(s, &i);
    ok = ok && read_number(s, &i, &passes);
    skip_spaces(s, &i);
    // Nothing may follow the last count, so a row with extra text is reported instead of half
    // read.
    ok = ok && read_number(s, &i, &failures) && i == s.size();
  }
  if (!ok) {
    warn("unreadable statistics row");
    // A long line with "Kb/sec" is taken for a damaged row and the table goes on. Anything else is
    // not a row: the table ends, and the line gets normal handling.
    if (s.size() <= 20 || s.find("Kb/sec") == std::string_view::npos) {
      in_table_ = false;
      return false;
    }
    return true;
  }
  r.name = trim_right(s.substr(0, 20));
  r.passes = passes;
  r.failures = failures;
  rows_.push_back(std::move(r));
  return true;
}

void LogParser::finish_table() {
  in_table_ = false;
  Command& c = log_->commands.back();
  // A start before 1980 is used neither as the command's start nor as a year hint. The first
  // accepted start is kept, while the end below moves on with each table.
  if (table_start_ != NO_TIME && year_of(table_start_) >= 1980) {
    if (c.start == NO_TIME) c.start = table_start_;
    set_year_hint(table_start_);
  }
  if (table_now_ != NO_TIME) {
    c.end = table_now_;
    set_year_hint(table_now_);
  }
  if (!table_rows_) return;
  ++c.tables;
  copies_since_table_ = 0;
  std::uint64_t failures_before = 0;
  // Read before the rows overwrite the old figures: a rise from 2 to 3 failures shows further down
  // that the open record is a failed compare.
  int record_dest = have_record_ ? dest_index(record_.destination, false) : -1;
  if (record_dest >= 0)
    failures_before = c.dests[record_dest].in_table ? c.dests[record_dest].table_failures : 0;
  int overflow_rows = 0;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const Row& r = rows_[i];
    int d = -1;
    // Rows normally follow the list's order, so the same place is tried first; that tells apart
    // names alike in their first 20 characters. Then comes the lookup by row name, and a name
    // still unknown is added.
    if (i < c.dests.size() && c.dests[i].name.substr(0, 20) == r.name) d = static_cast<int>(i);
    if (d < 0) {
      auto it = by_row_.find(r.name);
      if (it != by_row_.end()) d = it->second;
    }
    if (d < 0) d = add_dest(r.name);
    DestTotals& t = c.dests[d];
    if (d == overflow_ && overflow_rows > 0) {
      // The rows past the list's bound add up; their rate is no single one.
      t.table_bytes += r.bytes;
      t.table_passes += r.passes;
      t.table_failures += r.failures;
      t.table_rate = 0;
      ++overflow_rows;
      continue;
    }
    // The first row of the shared entry replaces the figures of the table before; the later rows
    // are added to it above.
    if (d == overflow_) ++overflow_rows;
    t.in_table = true;
    t.table_bytes = r.bytes;
    t.table_rate = r.rate;
    t.table_passes = r.passes;
    t.table_failures = r.failures;
  }
  // A copy without a pass stamp has no time of its own, so it takes the time of the table that
  // follows it.
  if (have_pending_ && pending_.time == NO_TIME) pending_.time = table_now_;
  if (have_record_ && record_complete_) {
    record_.time = table_now_;
    // The destination may have been added by one of this table's own rows.
    if (record_dest < 0) record_dest = dest_index(record_.destination, false);
    if (record_.kind.empty() && record_dest >= 0 && c.dests[record_dest].in_table) {
      // No failed compare in the table and no ERROR line before: nothing
      // tells what failed, and it stays a failure of kind "unknown".
      if (c.dests[record_dest].table_failures > failures_before)
        record_.kind = "compare";
      else if (!orphan_.empty())
        record_.kind = "copy";
    }
    // If the waiting copy matches the record, finalize_record puts that copy's verdict in place of
    // the kind chosen here.
    finalize_record();
  }
}

void LogParser::echo_line(std::string_view s) {
  Command& c = log_->commands.back();
  for (const EchoKey& k : ECHO_KEYS) {
    if (!starts(s, k.prefix)) continue;
    // A switch line must match to its end; with extra text it is not that setting.
    if (k.flag && s.size() != k.prefix.size()) continue;
    std::string value = k.flag ? "ON" : std::string(s.substr(k.prefix.size()));
    c.settings.emplace_back(k.key, value);
    if (std::strcmp(k.key, "no_pass_log") == 0) c.no_pass_log = true;
    if (std::strcmp(k.key, "destinations") == 0) {
      std::size_t i = 0;
      // Runs of separators give no empty names: "a, b;;c" adds a, b and c.
      while (i < value.size()) {
        while (i < value.size() && is_separator(value[i])) ++i;
        std::size_t start = i;
        while (i < value.size() && !is_separator(value[i])) ++i;
        if (i > start) add_dest(value.substr(start, i - start));
      }
    }
    return;
  }
  warn("unrecognised line");
}

void LogParser::check_line(std::string_view s) {
  Command& c = log_->commands.back();
  saw_run_ = true;
  std::string_view rest = s.substr(CHECK.size());
  Check k;
  std::size_t ok = rest.rfind(".....OK!");
  std::size_t err = rest.find(".....ERROR: ");
  // The OK mark is looked for from the right and the error mark from the left. If both are there,
  // OK counts only when it comes after the error mark.
  if (ok != std::string_view::npos && (err == std::string_view::npos || ok > err)) {
    k.name = std::string(rest.substr(0, ok));
    k.ok = true;
  } else if (err != std::string_view::npos) {
    k.name = std::string(rest.substr(0, err));
    // Skips the five dots and keeps "ERROR: " at the start of the text, the form that ERROR lines
    // have elsewhere.
    k.error = std::string(rest.substr(err + 5));
    add_error(k.error, k.name);
  } else {
    warn("destination check cut short");
    // Without dots find returns npos, and the whole rest is taken as the name.
    k.name = std::string(rest.substr(0, rest.find(".....")));
  }
  c.checks.push_back(std::move(k));
}

namespace {

// The buffer size and the rate (or the blank that stands for a copy too short
// to time) after the byte count; false when they are not there.
bool copy_fields(std::string_view rest, std::size_t* at, CopyRecord* r) {
  std::size_t& i = *at;
  bool fields = take(rest, &i, "BufSize");
  if (fields) {
    skip_spaces(rest, &i);
    std::uint64_t buffer = 0;
    // A size over 32 bits is refused here, so the cast below loses nothing.
    fields = read_number(rest, &i, &buffer) && buffer <= UINT32_MAX && take(rest, &i, " ");
    if (fields) {
      r->has_buffer = true;
      r->buffer = static_cast<std::uint32_t>(buffer);
    }
  }
  if (!fields) return false;
  std::size_t blank = i;
  skip_spaces(rest, &i);
  if (i < rest.size() && is_digit(rest[i])) {
    std::uint64_t whole = 0, tenth = 0;
    std::size_t at_rate = i;
    // The rate must have one decimal: "1234.5 Kb/sec " gives 12345 tenths, an integer without
    // rounding.
    fields = read_number(rest, &i, &whole) && take(rest, &i, ".") && i < rest.size() &&
             is_digit(rest[i]);
    if (fields) {
      tenth = static_cast<std::uint64_t>(rest[i++] - '0');
      fields = take(rest, &i, " Kb/sec ");
    }
    if (fields) {
      r->has_rate = true;
      r->rate_tenths = whole * 10 + tenth;
    } else {
      i = at_rate;
    }
  } else if (i - blank < 14 && i < rest.size()) {
    fields = false;  // neither a rate nor the blank that stands for one
  }
  return fields;
}

}  // namespace

void LogParser::copy_line(std::string_view s, bool complete) {
  saw_run_ = true;
  // A new copy line shows that nothing more will be said of the copy before it, so that one is
  // counted now.
  emit_pending();
  // A copy line has its mark, a blank, a name field of 15 columns and another blank, so the
  // figures start at column 18.
  if (s.size() < 18 || s[17] != ' ') {
    warn(complete ? "unreadable copy line" : "copy line cut short before its destination");
    return;
  }
  ++copies_since_table_;
  CopyRecord r;
  r.direction = s[0] == '>' ? Direction::out : Direction::back;
  r.line = line_no_;
  std::size_t printed = 15;
  while (printed > 0 && s[1 + printed] == ' ') --printed;
  std::memcpy(r.printed, s.data() + 2, printed);
  r.dest = resolve_printed(s.data() + 2, r.direction);
  std::string_view rest = s.substr(18);
  if (starts(rest, ERROR)) {
    copy_error(r, rest);
    return;
  }
  std::size_t i = 0;
  skip_spaces(rest, &i);
  if (!read_number(rest, &i, &r.bytes) || !take(rest, &i, " bytes ")) {
    warn(complete ? "unreadable copy line" : "copy line cut short before its byte count");
    return;
  }
  r.has_bytes = true;
  const bool fields = copy_fields(rest, &i, &r);
  copy_verdict(r, fields, fields ? rest.substr(i) : std::string_view(), complete);
  // A pass is complete on its own line. Other verdicts may be followed by error text, difference
  // lines or a failure record, so those copies wait in pending_.
  if (r.verdict == Verdict::pass) {
    finalize_copy(r);
    return;
  }
  // Remembered so that resolve_printed can pass over this destination in the read pass.
  if (r.direction == Direction::out && (r.verdict == Verdict::fail || r.verdict == Verdict::error))
    write_failed_[r.dest] = true;
  pending_ = std::move(r);
  have_pending_ = true;
}

// A copy that reports an error in place of its byte count.
void LogParser::copy_error(CopyRecord& r, std::string_view rest) {
  r.error = std::string(rest);
  if (is_local_kind(classify_error(rest).kind)) {
    // The copy never ran to its end, through no fault of the destination.
    r.verdict = Verdict::unchecked;
    add_error(rest, "");
  } else {
    r.verdict = Verdict::error;
    if (r.direction == Direction::out) write_failed_[r.dest] = true;
    add_error(rest, log_->commands.back().dests[r.dest].name);
  }
  pending_ = std::move(r);
  have_pending_ = true;
}

// What the end of a copy line says of its compare: a pass stamp, a failure
// mark, an error, or nothing (stopped before the compare).
void LogParser::copy_verdict(CopyRecord& r, bool fields, std::string_view tail, bool complete) {
  if (!fields) {
    if (complete) warn("unreadable copy line");
    r.verdict = Verdict::unchecked;
  } else if (tail.empty()) {
    r.verdict = Verdict::unchecked;  // stopped by Ctrl-C before the compare
  } else if (tail[0] == '*') {
    r.verdict = Verdict::fail;
    if (tail.size() > 1) warn("unexpected text after a failed compare");
  } else if (starts(tail, ERROR)) {
    // Checked between the copy and its compare: a changed destination fails
    // the copy, a changed test file is the local disk's; the rest (the
    // compare's own open or read errors) fail the compare.
    r.error = std::string(tail);
    const std::string_view kind = classify_error(tail).kind;
    if (is_local_kind(kind)) {
      r.verdict = Verdict::unchecked;
      add_error(tail, "");
    } else {
      r.verdict = kind == "destination_changed" ? Verdict::error : Verdict::fail;
      add_error(tail, log_->commands.back().dests[r.dest].name);
    }
  } else if (stamps_.parse(tail, hint_year_, &r.time) && (tail.size() == 19 || !complete)) {
    r.verdict = Verdict::pass;
  } else {
    // A stamp that parsed but had the wrong length has already set the time, so it is cleared.
    r.time = NO_TIME;
    r.verdict = Verdict::unchecked;
    warn(complete ? "unreadable pass stamp" : "copy line cut short in its pass stamp");
  }
}

void LogParser::emit_pending() {
  if (!have_pending_) return;
  have_pending_ = false;
  finalize_copy(pending_);
}

void LogParser::finalize_copy(CopyRecord& r) {
  Command& c = log_->commands.back();
  // Each counted copy gets here once, straight from copy_line for a pass or through emit_pending,
  // and this is where the totals from copy lines are built.
  DestTotals& d = c.dests[r.dest];
  ++c.copies;
  ++d.copies;
  if (r.has_bytes) d.bytes += r.bytes;
  switch (r.verdict) {
    case Verdict::pass: ++d.passes; break;
    case Verdict::fail: ++d.failures; break;
    case Verdict::error: ++d.copy_errors; break;
    case Verdict::unchecked: ++d.unchecked; break;
  }
  if (r.time != NO_TIME) {
    // Keeps the smallest and largest time instead of the first and last, so stamps out of order do
    // no harm.
    if (c.first_copy == NO_TIME || r.time < c.first_copy) c.first_copy = r.time;
    if (c.last_copy == NO_TIME || r.time > c.last_copy) c.last_copy = r.time;
  }
  // A rate of zero is left out of the series. A copy without a time can still add to the buffer
  // series, and one without a buffer size to the time series.
  if (r.has_rate && r.rate_tenths > 0 && d.series >= 0) {
    SeriesSet& s = log_->series[d.series];
    const int dir = static_cast<int>(r.direction);
    const float rate = static_cast<float>(r.rate());
    if (r.time != NO_TIME) s.time[dir].add(r.time, rate);
    if (r.has_buffer) s.buffer[dir].add(r.buffer, rate);
  }
  // Comes last, when the copy's verdict, error text and time are settled.
  if (sink_ != nullptr) sink_->copy(*log_, log_->commands.size() - 1, r);
}

void LogParser::error_line(std::string_view s, bool accumulate) {
  Command& c = log_->commands.back();
  std::string destination;
  // The text belongs to the waiting copy until a failure record has claimed that copy. After that
  // it goes to orphan_, where the next record finds it.
  if (have_pending_ && !pending_.reported && pending_.verdict != Verdict::pass && accumulate) {
    append_line(&pending_.error, s);
    destination = c.dests[pending_.dest].name;
  } else if (accumulate) {
    append_line(&orphan_, s);
  }
  add_error(s, destination);
}

void LogParser::diff_line(std::string_view s) {
  Command& c = log_->commands.back();
  if (s == "*") return;
  // Tried first, because detail lines also start with '*' and would otherwise end as unrecognised.
  if (difference_line(s)) return;
  if (s == DIFFERENT || starts(s, DIFF_SOURCE) || starts(s, DIFF_DEST)) {
    std::string destination;
    if (have_pending_ && !pending_.reported && pending_.verdict == Verdict::fail) {
      append_line(&pending_.error, s);
      destination = c.dests[pending_.dest].name;
    } else {
      append_line(&orphan_, s);
    }
    // Dropping the leading "* " leaves a normal ERROR text to classify. The source and dest lines
    // add to the text but are not errors of their own.
    if (s == DIFFERENT) add_error(s.substr(2), destination);
    return;
  }
  // These belong to a header, so its opening stars were lost. The line is reported, and no new
  // command begins.
  if (starts(s, LOGFILE_TITLE) || starts(s, HEADER_COMMENT) || starts(s, "*   ")) {
    warn("command header without its opening line");
    return;
  }
  warn("unrecognised line");
}

// The lines after a failed compare's report: kept with the copy, and in its error text.
bool LogParser::difference_line(std::string_view s) {
  if (!have_pending_ || pending_.reported || pending_.verdict != Verdict::fail) return false;
  const bool fresh = !pending_.difference;
  if (fresh) pending_.difference = std::make_shared<DifferenceDetails>();
  if (!parse_difference_detail(s, pending_.difference.get())) {
    // The details object was made on trial. Taking it away when the first line does not parse
    // keeps a null pointer meaning that no details were logged.
    if (fresh) pending_.difference.reset();
    return false;
  }
  append_line(&pending_.error, s);
  return true;
}

void LogParser::record_line(std::string_view s) {
  if (starts(s, MACHINE)) {
    // A Machine ID line opens a new record, so one still open had no table after it and is closed
    // without a table's time.
    if (have_record_) finalize_record();
    have_record_ = true;
    record_complete_ = false;
    record_ = Failure();
    record_.line = line_no_;
    record_.machine = std::string(s.substr(MACHINE.size()));
    if (!record_.machine.empty()) {
      // The first record that names a machine gives the log its id; a different name later is
      // reported and does not change it.
      if (log_->id.empty())
        log_->id = record_.machine;
      else if (log_->id != record_.machine)
        warn("failure record names machine " + record_.machine + ", earlier ones " + log_->id);
    }
    return;
  }
  if (!have_record_) {
    warn("failure record without its Machine ID line");
    have_record_ = true;
    record_ = Failure();
    record_.line = line_no_;
  }
  if (starts(s, COMMENT)) {
    record_.comment = std::string(s.substr(COMMENT.size()));
  } else if (starts(s, DESTINATION)) {
    record_.destination = std::string(s.substr(DESTINATION.size()));
  } else {
    std::string_view n = s.substr(SIZE.size());
    std::size_t i = 0;
    if (read_number(n, &i, &record_.reported_size) && i == n.size())
      record_.has_size = true;
    else
      warn("unreadable reported size");
    // The size line ends a record even when its number is unreadable. finish_table then gives a
    // complete record its time and closes it.
    record_complete_ = true;
  }
}

void LogParser::finalize_record() {
  Command& c = log_->commands.back();
  have_record_ = false;
  Failure f = std::move(record_);
  record_ = Failure();
  // A waiting copy that failed and names the same destination explains the record, which then
  // takes its kind, error text and details from that copy.
  const bool matches_pending =
      have_pending_ && !pending_.reported &&
      (pending_.verdict == Verdict::fail || pending_.verdict == Verdict::error) &&
      c.dests[pending_.dest].name == f.destination;
  if (matches_pending) {
    f.kind = pending_.verdict == Verdict::fail ? "compare" : "copy";
    f.error = pending_.error;
    f.difference = pending_.difference;
    // Keeps a second record, or a later error line, from being tied to the same copy.
    pending_.reported = true;
    if (pending_.time == NO_TIME) pending_.time = f.time;
  } else {
    f.error = orphan_;
    int d = dest_index(f.destination, !f.destination.empty());
    if (d >= 0) {
      // No copy line accounts for this failure, so it is counted here. A copy that matched is
      // counted in finalize_copy, and counting it here too would double it.
      if (f.kind == "copy") ++c.dests[d].copy_errors;
      if (f.kind == "compare") ++c.dests[d].failures;
    }
    if (f.kind.empty()) {
      f.kind = "unknown";
      ++c.unexplained;
    }
  }
  orphan_.clear();
  // Checked after the counting above, so the totals still include a failure whose details are
  // dropped.
  if (c.failures.size() >= KEEP_ERRORS || kept_failures_ >= keep_per_log_) {
    ++c.failures_omitted;
    return;
  }
  ++kept_failures_;
  c.failures.push_back(std::move(f));
}

}  // namespace reader
