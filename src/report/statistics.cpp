#include "report/statistics.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/settings.h"
#include "core/text.h"
#include "core/utf8.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "report/break_handler.h"
#include "report/log.h"
#include "report/run_context.h"

namespace {

// One destination of the report's texts: the log, or the printer stream.
class ReportOut {
 public:
  explicit ReportOut(std::FILE* printer) : printer_(printer) {}

  void print(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char text[512];  // the error text (299) and its heading fit
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (printer_ != nullptr) {
      // The printer device is a text stream of the DOS kind: CR LF line ends.
      char expanded[2 * sizeof text];
      std::uint16_t m = crlf_expand(text, expanded, static_cast<std::uint16_t>(std::strlen(text)));
      std::fwrite(expanded, 1, m, printer_);
    } else {
      vnt_log("%s", text);
    }
  }

 private:
  std::FILE* printer_;
};

const char* time_text(std::time_t when) {
  const char* text = std::ctime(&when);
  return text != nullptr ? text : "\n";
}

const char* or_empty(const char* text) { return text != nullptr ? text : ""; }

void statistics_table(const RunContext& run, ReportOut& out) {
  out.print("\n\n                 <<<<<  VANTOR DESTINATION STATISTIC  >>>>>\n\n");
  out.print("Program started - ");
  out.print("%s", time_text(run.totals.start_time));
  std::time_t now = calendar_now();
  out.print("Current time    - ");
  out.print("%s", time_text(now));
  out.print("\n");
  out.print("Destination          Size transfered     AVR  performance   #pass    #failure\n");
  for (int i = 0; i < run.dest_count && i < MAX_DESTINATIONS; ++i) {
    const DestEntry& d = run.dest_table[i];
    char name[4 * 20 + 1];                                // 20 columns of whole characters
    (void)utf8_fit(d.name, 20, true, name, sizeof name);  // the column is always whole
    out.print("%s %-16.0f     %-5.1f Kb/sec ", name, d.total_bytes, d.avg_rate);
    out.print("     %-lu        %-lu\n", static_cast<unsigned long>(d.pass_count),
              static_cast<unsigned long>(d.fail_count));
  }
  out.print("\n");
}

void failure_record(const FailInfo& fail_info, ReportOut& out) {
  out.print("Machine ID: %s\n", or_empty(fail_info.machine));
  out.print("User's Comment: %s\n", or_empty(fail_info.comment));
  out.print("Destination: %s\n", or_empty(fail_info.destination));
  out.print("File transfer size reported by the COPY routine: %lu\n",
            static_cast<unsigned long>(fail_info.reported_size));
}

constexpr const char* BANNER[] = {
    "OOOOOOO                          \n",           "O                                \n",
    "O                                \n",           "OOOOOO   OOOO  OOOO  OOOO  OOOO  \n",
    "O        O     O     O  O  O     \n",           "O        O     O     O  O  O     \n",
    "OOOOOOO  O     O     OOOO  O     o o o o o o ",
};

void printer_copy(const RunContext& run) {
  std::FILE* printer = printer_open();
  if (printer == nullptr) {
    vnt_print("ERROR: printer device prn (lp) cannot be opened\n");
    return;
  }
  ReportOut out(printer);
  out.print("\n");
  for (const char* line : BANNER) out.print("%s", line);
  out.print("  FROM Vantor : \n");
  out.print("\n");
  out.print("\n");
  failure_record(run.fail_info, out);
  out.print("Error Information:\n%s\n", run.fail_info.error_text);
  statistics_table(run, out);
  // lp that starts and then fails (no default printer, no print server) has
  // taken nothing to the printer: that must not pass in silence.
  const int status = printer_close(printer);
  if (status != 0) vnt_print("ERROR: printer device prn (lp) failed - status %d\n", status);
}

}  // namespace

void write_statistics(const RunContext& run) {
  ReportOut log(nullptr);
  statistics_table(run, log);
}

void report_failure(RunContext& run) {
  ReportOut log(nullptr);
  failure_record(run.fail_info, log);
  write_statistics(run);
  if (run.settings.prn_log != 0 && !run.log.failed()) printer_copy(run);
  clear_text(run.fail_info.error_text);
}

void vnt_end(RunContext& run) {
  write_statistics(run);
  if (break_flag) vnt_log("Vantor abort by CNTL-C, ");
  vnt_print("END of Vantor");
  if (run.log.failed()) return;
  // The console's last line ends, so a shell prompt starts on a line of its
  // own; the log keeps its unfinished last line.
  std::fputs("\n", stdout);
  std::fflush(stdout);
  run.log.finish();
}
