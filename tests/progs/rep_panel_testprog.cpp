// Child for the real-terminal test: a green panel, console lines scrolling
// under it, then the red panel after a failure. Each phase ends with a
// marker line and waits for a line on standard input.
#include <cstdio>
#include <cstring>

#include "core/settings.h"
#include "core/text.h"
#include "platform/vio.h"
#include "report/run_context.h"
#include "report/status.h"
#include "support/report_fixture.h"

namespace {

void console_lines(const char* word, int count) {
  for (int i = 1; i <= count; ++i) std::printf("%s line %d of the console\n", word, i);
  std::fflush(stdout);
}

void phase_end(const char* marker) {
  vio_flush();
  std::printf("%s\n", marker);
  std::fflush(stdout);
  char line[16];
  if (std::fgets(line, sizeof line, stdin) == nullptr) return;
}

RunContext run;

}  // namespace

int main() {
  run.reset_command();
  run.dest_count = 0;
  copy_text(run.settings.comment, "terminal check");
  copy_text(run.test_file_kind, "RANDOM      ");
  add_destination(run, "server1", 1048576, 1234.5678, 7, 0);
  add_destination(run, "e:\\share", 65536, 512, 3, 0);
  add_destination(run, "f:", 0, 0, 0, 0);
  run.totals.total_passes = 10;

  show_status(run);
  vio_flush();
  console_lines("green", 30);
  phase_end("PHASE-ONE");

  run.totals.total_failures = 1;
  run.dest_table[2].fail_count = 1;
  status_alarm(run);
  show_status(run);
  vio_flush();
  console_lines("red", 30);
  phase_end("PHASE-TWO");
  return 0;
}
