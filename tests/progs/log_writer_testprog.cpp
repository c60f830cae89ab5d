// Drives the log writers from a script of arguments, so tests can watch the
// log file and the console of a real process, and disturb it between messages.
//   log_writer_testprog <dir> <log name> <action>...
//   p:TEXT   vnt_print of TEXT      l:TEXT   vnt_log of TEXT
//   f        vnt_print with number and floating-point conversions
//   w:PATH   create PATH.ready, then wait for PATH.go (at most 20 s)
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "core/settings.h"
#include "core/text.h"
#include "platform/dos.h"
#include "report/log.h"
#include "report/run_context.h"

namespace {

bool wait_for_go(const char* prefix) {
  char ready[4096];
  char go[4096];
  std::snprintf(ready, sizeof ready, "%s.ready", prefix);
  std::snprintf(go, sizeof go, "%s.go", prefix);
  if (std::FILE* f = std::fopen(ready, "w")) std::fclose(f);
  for (int i = 0; i < 2000; ++i) {
    std::error_code ec;
    if (std::filesystem::exists(go, ec)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

RunContext run;

}  // namespace

int main(int argc, char** argv) {
  std::error_code ec;
  if (argc < 3) return 3;
  std::filesystem::current_path(argv[1], ec);
  if (ec) return 3;
  run.reset_command();
  copy_text(run.settings.log_name, argv[2]);
  // The log is opened as each command's log setup opens it.
  use_log(run.log);
  if (!run.log.open_at_end(run.settings.log_name)) return 3;

  for (int i = 3; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strncmp(a, "p:", 2) == 0) {
      vnt_print("%s", a + 2);
    } else if (std::strncmp(a, "l:", 2) == 0) {
      vnt_log("%s", a + 2);
    } else if (std::strcmp(a, "f") == 0) {
      vnt_print("%s %lu %d %6.1f|", "fmt", static_cast<unsigned long>(42), -7, 3.14159);
    } else if (std::strncmp(a, "w:", 2) == 0) {
      if (!wait_for_go(a + 2)) return 4;
    } else {
      return 3;
    }
    // A failed log ends the program with exit code 1, as it ends a run.
    if (run.log.failed()) return 1;
  }
  (void)run.log.close();
  return 0;
}
