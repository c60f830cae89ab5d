// Feeds arbitrary options files to the entry's options-file reader.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_work_dir.h"
#include "intake/entry.h"
#include "report/run_context.h"

namespace {

constexpr std::size_t COMMAND_LIMIT = 5120;

RunContext run;

CommandEnd check_command(RunContext&, const char* command) {
  // The command must end within the command buffer's size.
  if (std::memchr(command, '\0', COMMAND_LIMIT) == nullptr) abort();
  // Every line is cut at its line feed before it joins a command.
  if (std::strchr(command, '\n') != nullptr) abort();
  return CommandEnd::done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen("cmds.txt", "wb");
  if (file == nullptr) abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) abort();
  std::fclose(file);

  char program[] = "vantor";
  char id[] = "M1";
  char option[] = "-o";
  char name[] = "cmds.txt";
  char* argv[] = {program, id, option, name, nullptr};
  (void)vantor_main(run, 4, argv, check_command);  // the checks are the runner's
  return 0;
}
