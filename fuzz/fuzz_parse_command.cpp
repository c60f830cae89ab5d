// Feeds arbitrary command texts to the log setup and the switch parser, up to
// the point where the test run would start.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/settings.h"
#include "fuzz_work_dir.h"
#include "intake/command_log.h"
#include "intake/parser.h"
#include "platform/dos.h"
#include "report/log.h"
#include "report/run_context.h"

namespace {

constexpr std::size_t COMMAND_SIZE = 5120;
char command[COMMAND_SIZE];
RunContext ctx;

// Every text field ends inside its own buffer (an overrun within the record
// would not reach the sanitizer).
template <std::size_t N>
void check_terminated(const char (&field)[N]) {
  if (std::memchr(field, '\0', N) == nullptr) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t n = size < COMMAND_SIZE - 1 ? size : COMMAND_SIZE - 1;
  std::memcpy(command, data, n);
  command[n] = '\0';
  empty_fuzz_work_dir();
  ctx.reset_command();
  use_log(ctx.log);

  // A -l name could point anywhere on this machine: without drive and path
  // characters (which mean nothing else to the parser) every log name is a
  // file of the work dir.
  if (std::strstr(command, "-l") != nullptr) {
    for (std::size_t i = 0; i < n; ++i)
      if (command[i] == '/' || command[i] == '\\' || command[i] == ':') command[i] = '_';
  }
  if (!open_command_log(ctx, command)) return 0;
  (void)parse_switches(ctx, command);  // a refusal is a result too: the records are checked below
  // The log opened in a private memory folder: no message may fail to reach it.
  if (ctx.log.failed()) abort();
  (void)ctx.log.close();

  const TestSettings& s = ctx.settings;
  check_terminated(s.dest_list);
  check_terminated(s.user_file);
  check_terminated(s.pattern);
  check_terminated(s.log_name);
  check_terminated(s.comment);
  if (std::strlen(s.comment) > 49 || std::strlen(s.user_file) > 99) abort();
  return 0;
}
