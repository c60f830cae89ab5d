#include "intake/command_log.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/banner.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/utf8.h"
#include "intake/parser.h"
#include "intake/precheck.h"
#include "platform/paths.h"
#include "platform/system_reason.h"
#include "report/log.h"
#include "report/run_context.h"

namespace {

constexpr std::size_t GATHER_SIZE = 300;
constexpr int HEADER_WIDTH = 78;

[[nodiscard]] bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Calls `take` with the joined text after every "-<letter>" of the whole
// command that starts a switch (never a hyphen inside a word or a pair), in order; stops early when
// `take` returns false. The joined text is cut to the gathering area.
template <typename Take>
[[nodiscard]] bool pre_scan(const char* command, char letter, ArgumentRule rule, Take take) {
  char gathered[GATHER_SIZE] = {};
  std::size_t i = 0;
  while (command[i] != '\0') {
    if (!starts_switch(command, i) || command[i + 1] != letter) {
      ++i;
      continue;
    }
    i += 2;
    while (is_blank(command[i])) ++i;
    char piece[GATHER_SIZE];
    // A piece too long for the buffer is shown cut, as the header line is.
    (void)gather_argument(command, &i, rule, piece, sizeof piece);
    (void)append_text(gathered, piece);  // cut like the piece
    if (!take(gathered)) return false;
    // i is at the character that ended the text: it may start the next match.
  }
  return true;
}

void log_framed_line(const char* inner) {
  char line[HEADER_WIDTH + 1];
  std::memset(line, ' ', HEADER_WIDTH);
  line[0] = '*';
  line[HEADER_WIDTH - 1] = '*';
  line[HEADER_WIDTH] = '\0';
  std::size_t n = std::strlen(inner);
  std::memcpy(line + 1, inner, n < HEADER_WIDTH - 2 ? n : HEADER_WIDTH - 2);
  vnt_log("%s\n", line);
}

void log_header(const char* comment) {
  char stars[HEADER_WIDTH + 1];
  std::memset(stars, '*', HEADER_WIDTH);
  stars[HEADER_WIDTH] = '\0';

  vnt_log("\n\n");
  vnt_log("%s\n", stars);
  log_framed_line("");
  log_framed_line("   Vantor logfile");
  log_framed_line("");
  vnt_log("*   %s\n", BANNER_LINE);
  log_framed_line("");
  vnt_log("*   -- %s\n", comment);
  log_framed_line("");
  vnt_log("%s\n", stars);
}

// Every -C of the command, joined into the comment.
void take_comment(TestSettings& s, const char* command) {
  // The comment's scan never stops: every -C is taken.
  (void)pre_scan(command, 'C', ArgumentRule::text, [&s](const char* joined) {
    clear_text(s.comment);
    // The comment may be cut (it names nothing), but never inside a character.
    copy_text(s.comment, joined, utf8_cut(joined, sizeof s.comment - 1));
    s.comment_given = 1;
    return true;
  });
}

// Every -l of the command, joined into the log's name; false after the ERROR.
[[nodiscard]] bool take_log_name(TestSettings& s, const char* command) {
  bool too_long = false;
  const bool named =
      pre_scan(command, 'l', ArgumentRule::word, [&s, &too_long](const char* joined) {
        // A cut name would send the log to another file than the one named.
        if (std::strlen(joined) > sizeof s.log_name - 1) {
          too_long = true;
          return false;
        }
        clear_text(s.log_name);
        copy_text(s.log_name, joined);
        if (s.log_name[0] == '\0') return false;
        s.log_name_given = 1;
        return true;
      });
  if (too_long) {
    std::printf("ERROR: -l log file name longer than %zu characters\n", sizeof s.log_name - 1);
    return false;
  }
  if (!named) {
    std::printf("ERROR: -l needs a logfile name\n");
    return false;
  }
  return true;
}

}  // namespace

bool open_command_log(RunContext& run, const char* command) {
  TestSettings& s = run.settings;
  take_comment(s, command);
  if (!take_log_name(s, command)) return false;
  // Before the log is opened: appending to one of these would feed the log
  // into the commands or the test.
  for (const char* other :
       {static_cast<const char*>(run.options_file_name), static_cast<const char*>(run.machine_id),
        static_cast<const char*>(run.readback_name)}) {
    if (other[0] != '\0' && same_file(s.log_name, other)) {
      std::printf("ERROR: log file %s and %s are the same file\n", s.log_name, other);
      return false;
    }
  }

  if (!run.log.open_at_end(s.log_name)) {
    // The duplicate-name hint only where another opener holds the log.
    char line[sizeof s.log_name + 300];
    std::snprintf(line, sizeof line, "ERROR: Log File Open Error - %s\n", s.log_name);
    add_system_reason(line, sizeof line, system_reason());
    std::printf("%s", line);
    if (system_reason_is_sharing()) std::printf("Check for duplicated log filename\n");
    return false;
  }

  log_header(s.comment);
  vnt_print("\n\nINPUT OPTIONS %s\n", command);
  return true;
}

void echo_settings(const RunContext& run) {
  const TestSettings& s = run.settings;
  if (s.dest_list_given) vnt_print("     DESTINATIONS %s\n", s.dest_list);
  if (s.user_file_given) vnt_print("     FILE NAME    %s\n", s.user_file);
  if (s.file_size_given)
    vnt_print("     FILE SIZE    %lu\n", static_cast<unsigned long>(s.file_size));
  if (s.increment_given)
    vnt_print("     INCREMENT    %lu\n", static_cast<unsigned long>(s.increment));
  if (s.size_range_given)
    vnt_print("     RANGE        %lu..%lu\n", static_cast<unsigned long>(s.size_range.low),
              static_cast<unsigned long>(s.size_range.high));
  vnt_print("     BUFFER SIZE  %lu..%lu\n", static_cast<unsigned long>(s.buf_range.low),
            static_cast<unsigned long>(s.buf_range.high));
  if (s.pattern_given) vnt_print("     PATTERN      %s\n", s.pattern);
  vnt_print("     LOGFILE      %s\n", s.log_name);
  vnt_print("     CONTINUE     %s\n", s.continue_mode ? "ON" : "OFF");
  if (s.times_given) vnt_print("     TIMES        %d\n", static_cast<int>(s.times));
  if (s.cycles_given) vnt_print("     CYCLES       %d\n", static_cast<int>(s.cycles));
  if (s.comment_given) vnt_print("     COMMENT      %s\n", s.comment);
  if (s.debug_mode) vnt_print("     DEBUG MODE   ON\n");
  if (s.no_pass_log) vnt_print("     NO PASS INFO ON LOGFILE - SAVE DISK SPACE\n");
  if (s.prn_log) vnt_print("     OUTPUT ERROR LOG TO PRN:\n");
  if (s.sleep_given)
    vnt_print("     SLEEP TIME IN SECOND: %lu\n", static_cast<unsigned long>(s.sleep_secs));
}
