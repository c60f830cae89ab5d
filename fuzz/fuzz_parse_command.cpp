// Feeds arbitrary command texts to the log setup and the switch parser, up to
// the point where the test run would start.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_work_dir.h"
#include "intake/command_log.h"
#include "intake/parser.h"
#include "intake/settings.h"
#include "platform/dos.h"

namespace {

constexpr std::size_t COMMAND_SIZE = 5120;
char command[COMMAND_SIZE];

// Every text field ends inside its own buffer (an overrun within the record
// would not reach the sanitizer).
template <std::size_t N>
void check_terminated(const char (&field)[N]) {
  if (std::memchr(field, '\0', N) == nullptr) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  enter_fuzz_work_dir();
  silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t n = size < COMMAND_SIZE - 1 ? size : COMMAND_SIZE - 1;
  std::memcpy(command, data, n);
  command[n] = '\0';
  unlink("vantor.log");
  reset_settings();

  // A -l name could point anywhere on this machine: such texts skip the log
  // setup and run the switches against the default log of the work dir.
  if (std::strstr(command, "-l") == nullptr) {
    if (open_command_log(command) != 0) return 0;
  } else {
    USHORT action = 0;
    if (DosOpen(test_settings.log_name, &log_handle, &action, 0, 0,
                OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW,
                OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYREADWRITE, 0) != NO_ERROR)
      abort();
  }
  parse_switches(command);
  DosClose(log_handle);

  const TestSettings& s = test_settings;
  check_terminated(s.dest_list);
  check_terminated(s.user_file);
  check_terminated(s.pattern);
  check_terminated(s.log_name);
  check_terminated(s.comment);
  if (std::strlen(s.comment) > 49 || std::strlen(s.user_file) > 99) abort();
  return 0;
}
