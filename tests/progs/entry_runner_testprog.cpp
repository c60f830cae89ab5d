// The program entry with a recording command runner: each command text is
// printed as RUN[text] with whether the settings were reset before it.
// A command holding "fail" returns 1; when it holds "-S" too it also asks the
// options file to stop, as a failed compare under -S does.
#include <cstdio>
#include <cstring>

#include "core/settings.h"
#include "core/text.h"
#include "intake/entry.h"

namespace {

CommandEnd record(RunContext& run, const char* command) {
  const TestSettings& s = run.settings;
  bool reset = s.cycles == 1 && s.continue_mode == 0 && s.dest_list_given == 0 &&
               std::strcmp(s.log_name, "vantor.log") == 0 && s.dest_list[0] == '\0' &&
               run.fail_info.machine == run.machine_id && run.totals.stop_request == 0;
  std::printf("RUN[%s] reset=%d readback=%s\n", command, reset ? 1 : 0, run.readback_name);
  // Leave traces a missing reset would show in the next command.
  run.settings.cycles = 9;
  run.settings.continue_mode = 1;
  run.settings.dest_list_given = 1;
  copy_text(run.settings.log_name, "other.log");
  copy_text(run.settings.dest_list, "Z:");
  bool fail = std::strstr(command, "fail") != nullptr;
  if (fail && std::strstr(command, "-S") != nullptr) run.totals.stop_request = 1;
  return fail ? CommandEnd::failed : CommandEnd::done;
}

RunContext run;

}  // namespace

int main(int argc, char** argv) { return vantor_main(run, argc, argv, record); }
